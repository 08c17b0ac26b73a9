// Keyed templates: a list of records becomes a list of elements under one parent,
// created, updated or removed by key. An element is touched only when its record's
// fields changed, so re-rendering the same state writes nothing to the DOM.
export interface Keyed {
  key: string;
}

/** Equal members, objects among them compared the same way. */
export const shallowEqual = (a: object, b: object): boolean => {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    const x = (a as Record<string, unknown>)[k];
    const y = (b as Record<string, unknown>)[k];
    if (
      x !== y &&
      !(typeof x === 'object' && x && typeof y === 'object' && y && shallowEqual(x, y))
    )
      return false;
  }
  return true;
};

export class KeyedList<R extends Keyed, E extends Element = Element> {
  readonly #items = new Map<string, { record: R; element: E }>();

  constructor(
    readonly parent: Element,
    private readonly create: (r: R) => E,
    private readonly update: (e: E, r: R) => void,
    /** Ends what `update` started on an element that leaves the list. */
    private readonly removed?: (e: E) => void
  ) {}

  get size(): number {
    return this.#items.size;
  }
  element(key: string): E | undefined {
    return this.#items.get(key)?.element;
  }

  render(records: readonly R[]): void {
    const next = new Map<string, { record: R; element: E }>();
    let before: Element | null = this.parent.firstElementChild;
    for (const r of records) {
      if (next.has(r.key)) continue;
      let item = this.#items.get(r.key);
      if (!item) {
        const element = this.create(r);
        this.update(element, r);
        item = { record: r, element };
      } else if (item.record !== r && !shallowEqual(item.record, r)) {
        this.update(item.element, r);
        item.record = r;
      } else item.record = r;
      if (item.element !== before) this.parent.insertBefore(item.element, before);
      else before = before.nextElementSibling;
      next.set(r.key, item);
    }
    for (const [key, item] of this.#items)
      if (!next.has(key)) {
        item.element.remove();
        this.removed?.(item.element);
      }
    this.#items.clear();
    for (const [k, v] of next) this.#items.set(k, v);
  }

  clear(): void {
    this.render([]);
  }
}

export const SVG_NS = 'http://www.w3.org/2000/svg';

export function svgEl<K extends keyof SVGElementTagNameMap>(
  doc: Document,
  tag: K,
  attrs: Record<string, string | number> = {}
): SVGElementTagNameMap[K] {
  const e = doc.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

export function setAttrs(e: Element, attrs: Record<string, string | number | undefined>): void {
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined) e.removeAttribute(k);
    else if (e.getAttribute(k) !== String(v)) e.setAttribute(k, String(v));
  }
}
