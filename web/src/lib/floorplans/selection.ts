// The floor plan navigator's list and selection rules.

export interface FloorplanItem {
  id: string;
  name: string;
  order: number;
}

export type Selection = string | 'new' | undefined;

/** The floor plans shown: not deleted, in model order, "Drawing" for an empty name. */
export function floorplanItems(
  floorplans: readonly { id: string; properties: Record<string, unknown> }[],
  fallbackName: string
): FloorplanItem[] {
  return floorplans
    .filter((f) => f.properties['deletedAt'] === undefined)
    .map((f, i) => {
      const name = typeof f.properties['name'] === 'string' ? f.properties['name'].trim() : '';
      const order = f.properties['order'];
      return {
        id: f.id,
        name: name === '' ? fallbackName : name,
        order:
          typeof order === 'number' && Number.isFinite(order)
            ? order
            : Number.MAX_SAFE_INTEGER - 1000 + i
      };
    });
}

/** On mount: the stored floor plan when it exists, else the first, else none. */
export function initialSelection(
  stored: string | undefined,
  items: readonly FloorplanItem[]
): Selection {
  if (stored && items.some((i) => i.id === stored)) return stored;
  return items[0]?.id;
}

/** After a list change: a selection whose floor plan went becomes the first one. */
export function keptSelection(selection: Selection, items: readonly FloorplanItem[]): Selection {
  if (selection === undefined || selection === 'new') return selection;
  if (items.some((i) => i.id === selection)) return selection;
  return items[0]?.id ?? selection;
}

/** After deleting: the first remaining floor plan, or the chooser. */
export function selectionAfterDelete(
  selection: Selection,
  deleted: string,
  items: readonly FloorplanItem[]
): Selection {
  if (selection !== deleted) return selection;
  return items.find((i) => i.id !== deleted)?.id ?? 'new';
}

/** The chooser shows while writable with "new" or no selection, or no floor plan. */
export function showsChooser(
  writable: boolean,
  selection: Selection,
  items: readonly FloorplanItem[]
): boolean {
  return writable && (selection === 'new' || selection === undefined || items.length === 0);
}

/** The new floor plan's default name: "Drawing {n}". */
export const defaultFloorplanName = (template: (n: string) => string, count: number): string =>
  template(String(count + 1));
