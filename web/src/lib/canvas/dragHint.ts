// The nudge for users who drag a symbol that is not selected: the banner, made once
// per page, and the memory of the last marked press.
export const DRAG_HINT_TEXT = 'Vil du flytte markøren? Trykk på den først.';
export const DRAG_HINT_CLOSE = 'Lukk';
export const HINT_REPEAT_MS = 20000;
export const BANNER_SHOW_MS = 10000;
export const BANNER_QUIET_MS = 120000;
export const HINT_MOVE_PX = 50;

export class DragHintBanner {
  #element: HTMLDivElement | undefined;
  #lastShown = Number.NEGATIVE_INFINITY;
  #hide: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly doc: Document,
    private readonly now: () => number
  ) {}

  get visible(): boolean {
    return !!this.#element && this.#element.style.display !== 'none';
  }

  /** Shows the banner for 10 s unless it was shown within the last 120 s. */
  show(): boolean {
    const t = this.now();
    if (t - this.#lastShown < BANNER_QUIET_MS) return false;
    this.#lastShown = t;
    const e = (this.#element ??= this.#create());
    e.style.display = '';
    clearTimeout(this.#hide);
    this.#hide = setTimeout(() => this.hide(), BANNER_SHOW_MS);
    return true;
  }

  hide(): void {
    if (this.#element) this.#element.style.display = 'none';
  }

  #create(): HTMLDivElement {
    const e = this.doc.createElement('div');
    e.className = 'drag-hint-banner';
    e.setAttribute('role', 'status');
    Object.assign(e.style, {
      position: 'fixed',
      top: '0',
      left: '50%',
      transform: 'translateX(-50%)',
      zIndex: '1000',
      background: '#222',
      color: 'white',
      padding: '8px 12px',
      borderRadius: '0 0 6px 6px',
      font: "14px 'Inter', 'Noto Emoji', sans-serif"
    });
    const text = this.doc.createElement('span');
    text.textContent = DRAG_HINT_TEXT;
    const close = this.doc.createElement('button');
    close.type = 'button';
    close.textContent = '×';
    close.setAttribute('aria-label', DRAG_HINT_CLOSE);
    Object.assign(close.style, {
      marginLeft: '12px',
      background: 'none',
      border: '0',
      color: 'white',
      fontSize: '18px',
      cursor: 'pointer'
    });
    close.addEventListener('click', () => this.hide());
    e.append(text, close);
    this.doc.body.appendChild(e);
    return e;
  }
}

const banners = new WeakMap<Document, DragHintBanner>();
/** The page's banner. */
export function dragHintBanner(
  doc: Document,
  now: () => number = () => Date.now()
): DragHintBanner {
  let b = banners.get(doc);
  if (!b) banners.set(doc, (b = new DragHintBanner(doc, now)));
  return b;
}

/** The memory of marked presses: ids under the last one and when it was. */
export class DragHintMemory {
  #ids = new Set<string>();
  #at = Number.NEGATIVE_INFINITY;

  /** Marks a press that panned; true when the banner should show. */
  mark(ids: readonly string[], at: number): boolean {
    const repeat =
      ids.length > 0 && at - this.#at < HINT_REPEAT_MS && ids.some((id) => this.#ids.has(id));
    this.#ids = new Set(ids);
    this.#at = at;
    return repeat;
  }
}
