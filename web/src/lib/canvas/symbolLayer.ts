// The symbol overlay: HTML elements keyed by symbol id, positioned relative to an
// origin that follows the SVG origin, so a pan moves one element. Captions and marker
// values are text, never markup.
import { HAZARD_PLACARDS } from '../drawing/hazards';
import { bubbleMetrics } from '../drawing/symbolMetrics';
import { setAttrs, shallowEqual, svgEl, KeyedList } from './keyed';
import type { SymbolRecord } from './symbolRecords';
import { trackingDot } from './trackingDot';
import { HELICOPTER_PATHS, HELICOPTER_SIZE } from '../mission/catalogue/helicopterPicture';
import { pinPicture } from '../mission/catalogue/pinPictures';
import { ICON_SHARE, type PostIcon } from '../mission/catalogue/postIcons';
import type { XY } from '../drawing/types';

const PLACARD_KEYS: ReadonlySet<string> = new Set(HAZARD_PLACARDS);

/** The thumbnail of a photo symbol while its files are stored, from the page's photo store. */
export interface ThumbnailSource {
  thumbnail(symbolId: string): { url: string; uploading: boolean } | undefined;
  subscribe(listener: () => void): () => void;
}

const GLIDE_MS = 500;
const GLIDE = `left ${GLIDE_MS}ms, top ${GLIDE_MS}ms`;

// What every symbol of a kind shares, as one style sheet per document instead of the same
// declarations written on each element: a mission of thousands of symbols is then built
// and styled in a fraction of the time (an element's own style holds only its geometry).
const SHARED_STYLES = `
.symbol-layer > .bubble-wrapper { position: absolute; left: 0; top: 0; }
.symbol-layer .centred { position: absolute; }
.symbol-layer .bubble.circle {
  border-radius: 50%; background: rgb(225 225 225 / 60%); box-sizing: border-box;
  box-shadow: 0 0 6px 2px rgb(0 0 0 / 60%); display: flex; align-items: center;
  justify-content: center; color: white; font-weight: bold; -webkit-text-stroke: 2px black;
  paint-order: stroke fill;
}
.symbol-layer .bubble.pictured {
  border-radius: 50%; background: rgb(225 225 225 / 74%);
  box-shadow: 0 0 6px 2px rgb(0 0 0 / 60%); overflow: hidden;
}
.symbol-layer .bubble.pictured > img { position: absolute; }
.symbol-layer .caption-plate {
  position: absolute; width: max-content; margin: 0 auto; white-space: nowrap;
  background: rgb(255 255 255 / 85%); border-radius: 4px; padding: 1px 4px;
  font: 600 12px/1.3 'Inter', 'Noto Emoji', sans-serif; color: #111; pointer-events: none;
}
`;
const SHARED_STYLES_ID = 'symbol-layer-styles';
/** Half the span a caption plate is centred in: wider than any caption. */
const CAPTION_SPAN = 5000;
/** How far the span under the symbols reaches beyond their boxes. */
const SPAN_MARGIN = 400;

function addSharedStyles(doc: Document): void {
  if (doc.getElementById(SHARED_STYLES_ID)) return;
  const style = doc.createElement('style');
  style.id = SHARED_STYLES_ID;
  style.textContent = SHARED_STYLES;
  (doc.head ?? doc.documentElement).appendChild(style);
}

/** The turning ring over a photo whose files are still being stored. */
function uploadSpinner(el: HTMLDivElement, endless: Animation[]): HTMLDivElement {
  Object.assign(el.style, {
    position: 'absolute',
    inset: '25%',
    border: '3px solid white',
    borderRightColor: 'transparent',
    borderRadius: '50%',
    boxShadow: '0 0 3px rgb(0 0 0 / 60%)'
  });
  const turn = el.animate?.([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], {
    duration: 800,
    iterations: Infinity
  });
  if (turn) endless.push(turn);
  return el;
}

/**
 * A box colour a hair short of opaque. Chromium gives an opaque box in the overlay a
 * compositor layer of its own, and then each symbol painted over it too; a mission of
 * command posts had over a hundred layers, and every frame paid for them.
 */
const nearlyOpaque = (hex: string) => `${hex}fe`;

type LayerRecord = SymbolRecord & { markerSize: number; thumb?: string; uploading?: boolean };

/** What an element's children are made of: all but its place, stacking and glide. */
const contentOf = (r: LayerRecord): Partial<LayerRecord> => {
  const { x: _x, y: _y, zIndex: _z, glide: _g, ...content } = r;
  return content;
};

export class SymbolLayer {
  readonly element: HTMLDivElement;
  readonly #list: KeyedList<LayerRecord, HTMLDivElement>;
  /** The content each element was last built from: a zoom or pan only re-places it. */
  readonly #built = new WeakMap<HTMLDivElement, Partial<LayerRecord>>();
  /** The box each element had before a bubble ↔ real-size switch: kept while the lock holds. */
  readonly #boxes = new WeakMap<HTMLDivElement, number>();
  /** Where each element was last placed, so that a remote render glides only moved ones. */
  readonly #places = new WeakMap<HTMLDivElement, string>();
  /**
   * The endless animations (the selection pulse, the upload ring) running in each element.
   * The document's timeline holds an endless animation, and with it its detached element,
   * until it is cancelled: each is cancelled when its element is built again or leaves.
   */
  readonly #endless = new WeakMap<HTMLDivElement, Animation[]>();
  #dimmed = false;
  /**
   * An empty box under the symbols spanning them all. Chromium puts scattered content of a
   * composited layer into many small layers of its own (it does not merge distant pieces
   * into one mostly empty layer), and hundreds of those make every frame of a camera move
   * cost more to composite; content that spans the symbols keeps them in one layer.
   */
  readonly #span: HTMLDivElement;

  constructor(
    parent: HTMLElement,
    private readonly thumbnails?: ThumbnailSource
  ) {
    const doc = parent.ownerDocument;
    addSharedStyles(doc);
    this.element = doc.createElement('div');
    this.element.className = 'symbol-layer';
    Object.assign(this.element.style, {
      position: 'absolute',
      left: '0',
      top: '0',
      // Not empty: Chromium paints the symbols of an empty box again whenever anything on
      // the page is painted (a stroke's preview each frame), and reuses them otherwise.
      width: '1px',
      height: '1px',
      zIndex: '10',
      // its own compositor layer: a pan moves one picture instead of painting 400 symbols
      willChange: 'transform'
    });
    this.#span = doc.createElement('div');
    this.#span.className = 'symbol-span';
    this.#span.setAttribute('aria-hidden', 'true');
    Object.assign(this.#span.style, {
      position: 'absolute',
      zIndex: '-1',
      pointerEvents: 'none'
    });
    this.element.appendChild(this.#span);
    parent.appendChild(this.element);
    this.#list = new KeyedList(
      this.element,
      (r) => this.#create(r),
      (e, r) => this.#update(e, r),
      (e) => this.#stopEndless(e)
    );
  }

  /**
   * Moves the whole overlay with the SVG origin (container pixels); `scale`, during a zoom
   * not drawn yet, scales what was drawn at the last render about that origin.
   */
  setOrigin(o: XY, scale = 1): void {
    const move = `translate(${o.x}px, ${o.y}px)`;
    this.element.style.transform = scale === 1 ? move : `${move} scale(${scale})`;
  }

  setDimmed(dimmed: boolean): void {
    if (dimmed === this.#dimmed) return;
    this.#dimmed = dimmed;
    this.element.style.opacity = dimmed ? '0.4' : '';
    this.element.style.zIndex = dimmed ? '1' : '10';
  }

  render(records: readonly SymbolRecord[], markerSize: number): void {
    this.#spanOver(records);
    this.#list.render(
      records.map((r) => {
        const t = r.form === 'photo' ? this.thumbnails?.thumbnail(r.id) : undefined;
        return { ...r, markerSize, thumb: t?.url, uploading: t?.uploading };
      })
    );
  }

  #spanOver(records: readonly SymbolRecord[]): void {
    let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
    for (const r of records) {
      left = Math.min(left, r.x - r.box / 2);
      top = Math.min(top, r.y - r.box / 2);
      right = Math.max(right, r.x + r.box / 2);
      bottom = Math.max(bottom, r.y + r.box / 2);
    }
    const style = this.#span.style;
    if (!(left < right)) {
      style.display = 'none';
      return;
    }
    // captions and halos reach beyond a symbol's box
    const m = SPAN_MARGIN;
    Object.assign(style, {
      display: '',
      left: `${left - m}px`,
      top: `${top - m}px`,
      width: `${right - left + 2 * m}px`,
      height: `${bottom - top + 2 * m}px`
    });
  }

  elementOf(id: string): HTMLDivElement | undefined {
    return this.#list.element(id);
  }

  destroy(): void {
    this.#list.clear();
    this.element.remove();
  }

  #stopEndless(e: HTMLDivElement): void {
    for (const a of this.#endless.get(e) ?? []) {
      // Cancelling rejects the animation's `finished` with an AbortError: expected here.
      a.finished?.catch(() => {});
      a.cancel();
    }
    this.#endless.delete(e);
  }

  #create(r: SymbolRecord): HTMLDivElement {
    const e = this.element.ownerDocument.createElement('div');
    e.setAttribute('data-object-id', r.id);
    return e;
  }

  #update(e: HTMLDivElement, given: LayerRecord): void {
    const kept = this.#boxes.get(e);
    // while the switch is locked the picture container keeps its size
    const r = given.transition && kept !== undefined ? { ...given, box: kept } : given;
    if (!given.transition) this.#boxes.set(e, given.box);
    // Placed by left and top, not by a transform: a transform gives each symbol a node of
    // its own in the compositor's property trees, and hundreds of them make every frame of
    // a camera move (which moves the overlay as a whole) cost more to composite. Symbols
    // are placed again only when the view rests, so their layout is rare.
    const left = `${r.x - r.box / 2}px`;
    const top = `${r.y - r.box / 2}px`;
    const place = `${left} ${top}`;
    const was = this.#places.get(e);
    this.#places.set(e, place);
    // Only a symbol that moves gets the glide: writing it on every symbol of a remote
    // render would style the whole layer again for each remote change.
    if (!r.glide) e.style.transition = '';
    else if (was !== undefined && was !== place) e.style.transition = GLIDE;
    e.style.left = left;
    e.style.top = top;
    e.style.zIndex = String(r.zIndex);
    const content = contentOf(r);
    const built = this.#built.get(e);
    if (built && shallowEqual(built, content)) return;
    this.#built.set(e, content);
    this.#build(e, r);
  }

  #build(e: HTMLDivElement, r: LayerRecord): void {
    const doc = e.ownerDocument;
    const m = bubbleMetrics(r.markerSize);
    e.className = r.classes;
    e.style.width = `${r.box}px`;
    e.style.height = `${r.box}px`;
    e.style.opacity = r.uncommitted ? '0.5' : '';
    this.#stopEndless(e);
    const endless: Animation[] = [];
    this.#endless.set(e, endless);
    e.textContent = '';
    const centre = (el: HTMLElement, w: number, h: number, dx = -w / 2, dy = -h / 2) => {
      el.classList.add('centred');
      Object.assign(el.style, {
        left: `${r.box / 2 + dx}px`,
        top: `${r.box / 2 + dy}px`,
        width: `${w}px`,
        height: `${h}px`
      });
      e.appendChild(el);
      return el;
    };
    const div = (cls: string) => {
      const d = doc.createElement('div');
      d.className = cls;
      return d;
    };
    switch (r.form) {
      case 'circle':
      case 'unknown': {
        const b = centre(div('bubble circle'), m.bubbleSize, m.bubbleSize);
        const border = r.form === 'unknown' ? 2 : Math.max(1.5, (4 / 58.5) * m.bubbleSize);
        Object.assign(b.style, {
          border: `${border}px solid ${r.form === 'unknown' ? '#888' : r.borderColor}`,
          fontSize: `${0.7 * m.bubbleSize * 0.5}px`
        });
        if (r.icon) {
          // the icon's square takes its share of the bubble, centred over the border
          const side = ICON_SHARE * m.bubbleSize;
          const svg = postIconSvg(doc, r.icon);
          svg.classList.add('centred');
          Object.assign(svg.style, {
            left: `${r.box / 2 - side / 2}px`,
            top: `${r.box / 2 - side / 2}px`,
            width: `${side}px`,
            height: `${side}px`
          });
          e.appendChild(svg);
        } else b.textContent = r.markerValue;
        break;
      }
      case 'rectangle': {
        const b = centre(div('bubble rectangle'), m.rectangleWidth, m.rectangleHeight);
        const bg: Record<string, string> = {
          ko: nearlyOpaque('#003789'),
          command: nearlyOpaque('#bbbbbb'),
          depot: nearlyOpaque('#009e73')
        };
        Object.assign(b.style, {
          background: bg[r.typeId] ?? bg.command,
          border: '1px solid black',
          borderRadius: '4px',
          boxSizing: 'border-box',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          color: 'white',
          fontWeight: 'bold',
          fontSize: `${m.rectangleTextSize}px`
        });
        b.textContent = r.markerValue;
        break;
      }
      case 'hires':
      case 'real': {
        if (r.form === 'hires') {
          const b = centre(div('bubble pictured'), m.bubbleSize, m.bubbleSize);
          if (r.picture) {
            const img = doc.createElement('img');
            img.draggable = false;
            img.src = r.picture.src;
            img.alt = '';
            Object.assign(img.style, {
              left: `${m.bubbleRadius + r.picture.dx}px`,
              top: `${m.bubbleRadius + r.picture.dy}px`,
              width: `${r.picture.width}px`,
              height: `${r.picture.height}px`
            });
            b.appendChild(img);
          }
        } else if (r.picture) {
          const img = doc.createElement('img');
          img.draggable = false;
          img.src = r.picture.src;
          img.alt = '';
          centre(img, r.picture.width, r.picture.height, r.picture.dx, r.picture.dy);
        }
        break;
      }
      case 'pin': {
        const pic = pinPicture(r.typeId);
        const k = m.pinScale;
        const pin = centre(
          div('pin'),
          pic.width * k,
          pic.height * k,
          -pic.anchorX * k,
          -pic.height * k
        );
        const svg = svgEl(doc, 'svg', {
          viewBox: `0 0 ${pic.width} ${pic.height}`,
          width: '100%',
          height: '100%'
        });
        for (const p of pic.paths) svg.appendChild(svgEl(doc, 'path', { d: p.d, fill: p.fill }));
        pin.appendChild(svg);
        break;
      }
      case 'photo': {
        const b = centre(div('photo-marker'), m.photoMarkerSize, m.photoMarkerSize);
        Object.assign(b.style, {
          borderRadius: '8px',
          background: nearlyOpaque('#ffffff'),
          boxShadow: '0 0 6px 2px rgb(0 0 0 / 60%)',
          overflow: 'hidden'
        });
        if (r.thumb) {
          const img = doc.createElement('img');
          img.src = r.thumb;
          img.alt = '';
          Object.assign(img.style, { width: '100%', height: '100%', objectFit: 'cover' });
          b.appendChild(img);
        } else b.appendChild(camera(doc));
        if (r.uploading) b.appendChild(uploadSpinner(div('spinner'), endless));
        break;
      }
      case 'cbrne': {
        const b = centre(div('bubble hazard'), m.hazardBubbleSize, m.hazardBubbleSize);
        Object.assign(b.style, { display: 'flex', alignItems: 'center', justifyContent: 'center' });
        b.appendChild(
          r.dangerIcon && PLACARD_KEYS.has(r.dangerIcon)
            ? placard(doc, r.dangerIcon, m.hazardIconSize)
            : purpleCross(doc)
        );
        break;
      }
      case 'helicopter': {
        const b = centre(div('bubble landing-site'), 60, 60);
        Object.assign(b.style, {
          borderRadius: '50%',
          background: nearlyOpaque('#ffffff'),
          border: '2px solid #fdf554',
          boxSizing: 'border-box',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center'
        });
        b.appendChild(helicopter(doc));
        break;
      }
    }
    if (r.uncommitted) e.appendChild(div('spinner uncommitted-spinner'));
    if (r.halo === 'glow') {
      const b = e.querySelector<HTMLElement>('.bubble.hazard');
      if (b) b.style.filter = 'drop-shadow(0 0 2px #3e75ff) drop-shadow(0 0 5px #3e75ff)';
    } else if (r.halo) {
      const size =
        r.form === 'real'
          ? 2 * (r.hitRadius - 20)
          : r.form === 'pin'
            ? 20
            : r.form === 'photo'
              ? 54.8
              : m.bubbleSize + 4;
      const halo = centre(
        div('selection-halo'),
        size,
        size,
        -size / 2,
        r.form === 'pin' ? -size / 2 - 20 : -size / 2
      );
      const quiet = r.halo === 'quiet';
      if (quiet) {
        // under the picture: it marks the footprint without dimming the picture
        halo.classList.add('quiet');
        e.insertBefore(halo, e.firstChild);
      }
      Object.assign(halo.style, {
        borderRadius: r.form === 'rectangle' ? '8px' : '50%',
        border: quiet ? '2px solid white' : `${r.haloWidth}px solid #3e75ff`,
        background: quiet ? 'rgba(0, 0, 0, 0.15)' : '',
        boxSizing: 'border-box',
        pointerEvents: 'none'
      });
      // the pulse; thinner around real-size pictures
      const pulse = quiet
        ? undefined
        : halo.animate?.(
            [{ transform: 'scale(1)' }, { transform: `scale(${r.haloWidth < 3 ? 1.04 : 1.1})` }],
            { duration: 800, iterations: Infinity, direction: 'alternate', easing: 'ease-in-out' }
          );
      if (pulse) endless.push(pulse);
    }
    if (r.transition) {
      // the bubble and its shadow fade in; the picture follows after 60 ms when zooming in
      const bubble = e.querySelector<HTMLElement>('.bubble');
      bubble?.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: 120 });
      const img = e.querySelector<HTMLElement>('img');
      img?.animate?.([{ opacity: 0.3 }, { opacity: 1 }], {
        duration: 120,
        delay: r.transition === 'zooming-in' ? 60 : 0,
        fill: 'backwards'
      });
    }
    if (r.caption) {
      const c = div('caption-plate');
      if (r.tracked) {
        const dot = div(`tracking-dot ${r.tracked}`);
        dot.style.cssText = trackingDot(r.tracked);
        c.appendChild(dot);
      }
      c.appendChild(doc.createTextNode(r.caption));
      // Centred on its anchor by equal auto margins in a wide span around it, not by a
      // transform (see the placement in `#update`).
      Object.assign(c.style, {
        left: `${r.box / 2 + r.captionDx - CAPTION_SPAN}px`,
        right: `${r.box / 2 - r.captionDx - CAPTION_SPAN}px`,
        top: `${r.box / 2 + r.captionDy}px`
      });
      e.appendChild(c);
    }
  }
}

function purpleCross(doc: Document): SVGSVGElement {
  const svg = svgEl(doc, 'svg', {
    viewBox: '-20 -20 40 40',
    width: 40,
    height: 40,
    class: 'hazard-cross'
  });
  for (const [w, colour] of [
    [9, 'white'],
    [5, 'rgb(150, 54, 139)']
  ] as const)
    svg.appendChild(
      svgEl(doc, 'path', {
        d: 'M-12,-12 12,12 M12,-12 -12,12',
        stroke: colour,
        'stroke-width': w,
        'stroke-linecap': 'round'
      })
    );
  return svg;
}

function placard(doc: Document, key: string, size: number): SVGSVGElement {
  const svg = svgEl(doc, 'svg', {
    viewBox: '-50 -50 100 100',
    width: size,
    height: size,
    class: 'hazard-placard'
  });
  const colour = key.startsWith('1')
    ? '#f08a00'
    : key.startsWith('2') || key === '3'
      ? '#e1241c'
      : key === 'IED'
        ? '#222'
        : '#ffffff';
  svg.appendChild(
    svgEl(doc, 'path', {
      d: 'M0,-46 46,0 0,46 -46,0Z',
      fill: colour,
      stroke: 'black',
      'stroke-width': 3
    })
  );
  const t = svgEl(doc, 'text', {
    y: 30,
    'text-anchor': 'middle',
    'font-size': 18,
    'font-weight': 700,
    fill: colour === '#ffffff' ? 'black' : 'white'
  });
  t.textContent = key;
  svg.appendChild(t);
  setAttrs(svg, { 'data-placard': key });
  return svg;
}

function helicopter(doc: Document): SVGSVGElement {
  const size = HELICOPTER_SIZE;
  const svg = svgEl(doc, 'svg', { viewBox: `0 0 ${size} ${size}`, width: 52, height: 52 });
  setAttrs(svg, { 'data-helicopter': '' });
  for (const p of HELICOPTER_PATHS) svg.appendChild(svgEl(doc, 'path', { d: p.d, fill: p.fill }));
  return svg;
}

function camera(doc: Document): SVGSVGElement {
  const svg = svgEl(doc, 'svg', { viewBox: '0 0 24 24', width: '100%', height: '100%' });
  svg.appendChild(svgEl(doc, 'path', { d: 'M4 7h3l2-2h6l2 2h3v12H4z', fill: '#555' }));
  svg.appendChild(svgEl(doc, 'circle', { cx: 12, cy: 13, r: 3.5, fill: 'white' }));
  return svg;
}

/** A post's icon as an SVG element filling its box. */
function postIconSvg(doc: Document, icon: PostIcon): SVGSVGElement {
  const svg = svgEl(doc, 'svg', {
    viewBox: `0 0 ${icon.size} ${icon.size}`,
    class: 'post-icon',
    'aria-hidden': 'true'
  });
  for (const p of icon.paths)
    svg.appendChild(
      svgEl(doc, 'path', {
        d: p.d,
        fill: p.fill,
        ...(p.stroke
          ? { stroke: p.stroke, 'stroke-width': p.strokeWidth ?? 1, 'stroke-linecap': 'round' }
          : {}),
        'stroke-linejoin': 'round'
      })
    );
  return svg;
}
