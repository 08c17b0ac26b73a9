// Pre-rendering of the pictograms into 300 px bitmaps, with the geometry of their
// hidden meta layers. It starts in the browser when a mission opens or a picture first
// needs it (not when the catalogue loads: administration pages and Node tests import the
// catalogue too) and runs once per page load; its object URLs live for the page.
import {
  pictogramGeometry,
  type MetaSource,
  type PictogramGeometry
} from '../drawing/symbolMetrics';
import { logRequestFailure, pageLeaving } from '#lib/requests/leaving';
import { OBJECT_TYPES } from '../mission/catalogue/objectTypes';
import { pictogramUrl } from '../mission/catalogue/pictograms';

export interface PictogramInfo extends PictogramGeometry {
  bitmapUrl: string;
}

export interface RenderDeps {
  fetchText(url: string): Promise<string>;
  parse(text: string): Document;
  /** Draws the SVG text at the size and returns a PNG object URL. */
  rasterise(svgText: string, width: number, height: number): Promise<string>;
  warn(...a: unknown[]): void;
}

/** The meta layer's attributes, as the geometry reads them. */
export function metaSource(doc: Document): MetaSource {
  const svg = doc.documentElement;
  const meta = doc.getElementById('meta');
  const attr = (id: string, name: string) =>
    meta?.querySelector(`#${id}`)?.getAttribute(name) ?? null;
  const thumb = meta?.querySelector('#thumbnail');
  return {
    viewBox: svg.getAttribute('viewBox'),
    width: svg.getAttribute('width'),
    height: svg.getAttribute('height'),
    meta: meta
      ? {
          transform: meta.getAttribute('transform'),
          baseLines: attr('base-lines', 'd'),
          heightLine: attr('height-line', 'd'),
          thumbnail: thumb
            ? {
                cx: thumb.getAttribute('cx'),
                cy: thumb.getAttribute('cy'),
                r: thumb.getAttribute('r')
              }
            : null
        }
      : undefined
  };
}

export async function prerenderOne(url: string, deps: RenderDeps): Promise<PictogramInfo> {
  const text = await deps.fetchText(url);
  const doc = deps.parse(text);
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error('unparsable SVG');
  const geometry = pictogramGeometry(metaSource(doc), deps.warn);
  const meta = doc.getElementById('meta');
  if (meta) meta.setAttribute('style', 'display:none');
  doc.documentElement.setAttribute('width', String(geometry.bitmapWidth));
  doc.documentElement.setAttribute('height', String(geometry.bitmapHeight));
  const hidden = new XMLSerializer().serializeToString(doc);
  const bitmapUrl = await deps.rasterise(hidden, geometry.bitmapWidth, geometry.bitmapHeight);
  return { ...geometry, bitmapUrl };
}

export function browserRenderDeps(): RenderDeps {
  // Each bitmap loaded and decoded once, and held for the page: an <img> of its URL is
  // then complete as soon as it is made, so thousands of symbols are drawn with their
  // pictures in the first frame that shows them instead of again in a later one.
  const held: HTMLImageElement[] = [];
  const decoded = (url: string): Promise<string> => {
    const image = new Image();
    image.src = url;
    held.push(image);
    return image.decode().then(
      () => url,
      () => url
    );
  };
  return {
    fetchText: async (url) => {
      const r = await fetch(url);
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      return r.text();
    },
    parse: (text) => new DOMParser().parseFromString(text, 'image/svg+xml'),
    rasterise: (svg, width, height) =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => {
          const canvas = document.createElement('canvas');
          canvas.width = width;
          canvas.height = height;
          canvas.getContext('2d')!.drawImage(img, 0, 0, width, height);
          canvas.toBlob(
            (b) =>
              b
                ? resolve(decoded(URL.createObjectURL(b)))
                : reject(new Error('PNG encoding failed')),
            'image/png'
          );
        };
        img.onerror = () => reject(new Error('SVG image failed to load'));
        // A data URL rather than a blob's: a pictogram is small, and each blob and its
        // URL cost the page a round trip to the browser while a mission opens.
        img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
      }),
    warn: (...a) => console.warn(...a)
  };
}

/** The pictogram images of the resource kinds, each once. */
export const pictogramImages = (): string[] => [
  ...new Set(OBJECT_TYPES.flatMap((t) => (t.pictogram ? [t.pictogram.image] : [])))
];

export class PictogramBitmaps {
  readonly #infos = new Map<string, PictogramInfo>();
  #started: Promise<void> | undefined;
  /**
   * The deps the bitmaps were made with, kept for the page: the browser's hold each
   * bitmap decoded, which only helps while it lives.
   */
  #deps: RenderDeps | undefined;
  #ready = false;
  readonly #listeners = new Set<() => void>();

  constructor(
    private readonly deps: () => RenderDeps,
    private readonly urlOf: (image: string) => string | undefined = pictogramUrl
  ) {}

  /** Renders every distinct pictogram in parallel; resolves when all are done. */
  prerenderPictograms(): Promise<void> {
    this.#started ??= (async () => {
      const deps = (this.#deps = this.deps());
      await Promise.all(
        pictogramImages().map(async (image) => {
          const url = this.urlOf(image);
          if (!url) return;
          try {
            this.#infos.set(image, await prerenderOne(url, deps));
          } catch (error) {
            // A page being left stops its fetches and image loads: that is no error.
            if (!pageLeaving.leaving)
              logRequestFailure(`Failed to pre-render SVG: ${image}`, error);
          }
        })
      );
      this.#ready = true;
      for (const l of [...this.#listeners]) l();
    })();
    return this.#started;
  }

  get ready(): boolean {
    return this.#ready;
  }
  whenPictogramsReady(): Promise<void> {
    return this.prerenderPictograms();
  }
  pictogramInfo(image: string): PictogramInfo | undefined {
    return this.#infos.get(image);
  }
  pictogramBitmapUrl(image: string): string | undefined {
    return this.#infos.get(image)?.bitmapUrl;
  }
  onReady(listener: () => void): () => void {
    if (this.#ready) listener();
    else this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}

/** The page's one set of bitmaps; nothing runs until a picture first asks for it. */
export const pictogramBitmaps = new PictogramBitmaps(browserRenderDeps);
