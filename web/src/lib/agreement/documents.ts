// Agreement documents: their HTML made safe for our page, their source line, the
// wizard's steps, and the PDF's file name.
import DOMPurify from 'dompurify';

export interface DocumentSource {
  URL?: string;
  Text?: string;
  Link?: string;
}

export interface AgreementDocument {
  ID: string;
  Title: string;
  HTML: string;
  SHA256: string;
  Source?: DocumentSource;
}

/** Only http(s) addresses become links. */
export function safeHref(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : undefined;
  } catch {
    return undefined;
  }
}

/** A document's HTML as we show it: tables, links and alignment stay; no style
 *  element, script, form, frame, meta or link element, no non-http(s) link. Links open
 *  without opener or referrer. */
export function sanitizeDocument(html: string, purify: typeof DOMPurify = DOMPurify): string {
  const hook = (node: Element) => {
    if (node.tagName === 'A') {
      const href = safeHref(node.getAttribute('href') ?? undefined);
      if (href === undefined) node.removeAttribute('href');
      else {
        node.setAttribute('href', href);
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    }
  };
  purify.addHook('afterSanitizeAttributes', hook);
  try {
    return purify.sanitize(html, {
      FORBID_TAGS: [
        'style',
        'form',
        'input',
        'button',
        'select',
        'textarea',
        'script',
        'iframe',
        'meta',
        'link',
        'base'
      ],
      ADD_ATTR: ['align', 'target']
    });
  } finally {
    purify.removeHook('afterSanitizeAttributes');
  }
}

export interface SourceLine {
  before: string;
  link: string;
  after: string;
  href: string | undefined;
}

/** The source line: the first `Link` inside `Text` as the link, else the whole text. */
export function sourceLine(source: DocumentSource | undefined): SourceLine | undefined {
  if (!source?.URL) return undefined;
  const text = source.Text ?? '';
  const link = source.Link ?? '';
  const href = safeHref(source.URL);
  const at = link ? text.indexOf(link) : -1;
  if (at < 0) return { before: '', link: text || source.URL, after: '', href };
  return {
    before: text.slice(0, at),
    link,
    after: text.slice(at + link.length),
    href
  };
}

/** A file name that names no folder and holds no control character. */
export function safePdfName(name: string | undefined): string {
  let n = String(name ?? '')
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .replace(/[/\\]/g, '_')
    .replace(/\.{2,}/g, '.')
    .trim()
    .replace(/^\.+/, '');
  if (n === '') n = 'agreement.pdf';
  if (!/\.pdf$/i.test(n)) n += '.pdf';
  return n;
}

/** Steps: 0 quote, 1 details, 2 … n+1 documents, n+2 confirm and sign. */
export const stepCount = (documents: number): number => documents + 3;

export type StepKind = 'quote' | 'details' | 'document' | 'sign';

export function stepKind(step: number, documents: number): StepKind {
  if (step === 0) return 'quote';
  if (step === 1) return 'details';
  if (step <= documents + 1) return 'document';
  return 'sign';
}

/** Whether a progress bar may be pressed. */
export function barEnabled(
  step: number,
  current: number,
  furthest: number,
  documents: number
): boolean {
  if (step === current || step > furthest) return false;
  if (
    current <= 1 &&
    stepKind(step, documents) !== 'quote' &&
    stepKind(step, documents) !== 'details'
  )
    return false;
  return true;
}

/** Each document's `ID` to its `SHA256`, in document order. */
export function documentHashes(documents: AgreementDocument[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const d of documents) out[d.ID] = d.SHA256;
  return out;
}
