// The share link's QR code as SVG: 256 × 256 px, level M, a quiet zone of 4 modules,
// black on white, no XML declaration, and a viewBox of "0 0 256 256" so that it scales.
import QRCode from 'qrcode';

export const QR_SIZE = 256;

export async function shareQrSvg(address: string): Promise<string> {
  const svg = await QRCode.toString(address, {
    type: 'svg',
    width: QR_SIZE,
    margin: 4,
    errorCorrectionLevel: 'M',
    color: { dark: '#000000ff', light: '#ffffffff' }
  });
  return withPixelViewBox(svg);
}

/** The SVG with its module viewBox replaced by the pixel one, its content scaled to match. */
export function withPixelViewBox(svg: string): string {
  const body = svg.replace(/^\s*<\?xml[^>]*\?>\s*/, '').trim();
  const open = /^<svg\b([^>]*)>/.exec(body);
  if (!open) throw new Error('QR encoder gave no SVG');
  const attributes = open[1]!;
  const box = /\sviewBox="0 0 (\d+(?:\.\d+)?) (\d+(?:\.\d+)?)"/.exec(attributes);
  const modules = box ? Number(box[1]) : QR_SIZE;
  const rest = attributes.replace(/\s(?:viewBox|width|height)="[^"]*"/g, '');
  const inner = body.slice(open[0].length, body.lastIndexOf('</svg>'));
  const scale = QR_SIZE / modules;
  return (
    `<svg${rest} width="${QR_SIZE}" height="${QR_SIZE}" viewBox="0 0 ${QR_SIZE} ${QR_SIZE}">` +
    `<g transform="scale(${scale})">${inner}</g></svg>`
  );
}
