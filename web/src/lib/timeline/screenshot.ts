// A PNG of the map (or floor plan) with the scale bar and a title plate, downloaded.
import { LOGO_DATA_URL } from '../ui/logo';

export const SCREENSHOT_NO_CONTEXT = 'screenshot: no 2d context';
export const SCREENSHOT_ENCODE_FAILED = 'screenshot: PNG encode failed';
const TRANSPARENT_GIF =
  'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

type Renderer = typeof import('html-to-image');
let renderer: Promise<Renderer> | undefined;
const loadRenderer = () => (renderer ??= import('html-to-image'));

let logo: Promise<HTMLImageElement | undefined> | undefined;
/** The product's logo in white, loaded once; none when it cannot load. */
function whiteLogo(): Promise<HTMLImageElement | undefined> {
  logo ??= new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(undefined);
    image.src = LOGO_DATA_URL.replace(/fill='%23[0-9a-fA-F]{3,6}'/g, "fill='%23ffffff'");
  });
  return logo;
}

export interface PlateLayout {
  lineHeight: number;
  textHeight: number;
  logoHeight: number;
}

/** The title plate's metrics at a pixel ratio. */
export function plateLayout(lines: number, ratio: number): PlateLayout {
  const font = 16 * ratio;
  const lineHeight = Math.round(font * 1.35);
  const textHeight = (lines - 1) * lineHeight + font;
  return { lineHeight, textHeight, logoHeight: 0.7 * textHeight };
}

async function render(
  element: HTMLElement,
  ratio: number,
  background?: string
): Promise<HTMLCanvasElement> {
  const { toCanvas } = await loadRenderer();
  return toCanvas(element, {
    pixelRatio: ratio,
    backgroundColor: background,
    // No cache-busting query: it breaks the blob URLs of the symbols' bitmaps (the
    // pictures then fall back to the placeholder); "no-store" fetches anew all the same.
    cacheBust: false,
    imagePlaceholder: TRANSPARENT_GIF,
    filter: (node) => !(node instanceof HTMLImageElement && !node.getAttribute('src')),
    fetchRequestInit: { cache: 'no-store' }
  });
}

function drawPlate(
  context: CanvasRenderingContext2D,
  lines: string[],
  ratio: number,
  image: HTMLImageElement | undefined
): void {
  const { lineHeight, textHeight, logoHeight } = plateLayout(lines.length, ratio);
  const fontSize = 16 * ratio;
  const family = getComputedStyle(document.body).fontFamily || 'sans-serif';
  context.font = `bold ${fontSize}px ${family}`;
  context.textBaseline = 'top';
  const textWidth = Math.max(...lines.map((l) => context.measureText(l).width));
  const logoWidth = image
    ? (logoHeight * image.naturalWidth) / Math.max(1, image.naturalHeight)
    : 0;
  const gap = image ? 10 * ratio : 0;
  const padX = 9 * ratio;
  const padY = 6 * ratio;
  const x = 8 * ratio;
  const y = 8 * ratio;
  const width = padX + logoWidth + gap + textWidth + padX;
  const height = padY + Math.max(textHeight, logoHeight) + padY;
  context.fillStyle = 'rgba(0, 0, 0, 0.45)';
  context.beginPath();
  context.roundRect(x, y, width, height, 5 * ratio);
  context.fill();
  if (image) {
    const lx = x + padX;
    const ly = y + padY + (textHeight - logoHeight) / 2;
    context.save();
    context.globalAlpha = 0.8;
    context.filter = 'brightness(0)';
    for (let i = 0; i < 16; i++) {
      const a = (i / 16) * 2 * Math.PI;
      context.drawImage(
        image,
        lx + Math.cos(a) * 0.75 * ratio,
        ly + Math.sin(a) * 0.75 * ratio,
        logoWidth,
        logoHeight
      );
    }
    context.restore();
    context.drawImage(image, lx, ly, logoWidth, logoHeight);
  }
  const tx = x + padX + logoWidth + gap;
  context.lineWidth = 1.5 * ratio;
  context.strokeStyle = 'rgba(0, 0, 0, 0.8)';
  context.fillStyle = '#ffffff';
  lines.forEach((line, i) => {
    const ty = y + padY + i * lineHeight;
    context.strokeText(line, tx, ty);
    context.fillText(line, tx, ty);
  });
}

/** Renders the element (and the axes layer), adds the title plate and downloads the PNG. */
export async function save_map_screenshot(
  element: HTMLElement,
  fileName: string,
  titleLines: string[],
  axes?: { element: HTMLElement; offsetY: number }
): Promise<Blob> {
  const ratio = globalThis.devicePixelRatio || 1;
  const main = await render(element, ratio, '#ffffff');
  const canvas = document.createElement('canvas');
  canvas.width = main.width;
  canvas.height = main.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error(SCREENSHOT_NO_CONTEXT);
  context.drawImage(main, 0, 0);
  if (axes) context.drawImage(await render(axes.element, ratio), 0, axes.offsetY * ratio);
  const lines = titleLines.filter((l) => l.trim() !== '');
  if (lines.length > 0) drawPlate(context, lines, ratio, await whiteLogo());
  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!png) throw new Error(SCREENSHOT_ENCODE_FAILED);
  const url = URL.createObjectURL(png);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return png;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "quorbel-YYYYMMDD-HHMM.png" in local time. */
export function screenshotFileName(time: number): string {
  const d = new Date(time);
  return `quorbel-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.png`;
}
