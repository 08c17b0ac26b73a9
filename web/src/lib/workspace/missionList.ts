// The mission list's rules: cards from the feed, their order, date lines, thumbnails,
// card menus and the checks of the end and edit dialogs.
import { settings as buildSettings, type Settings } from '../app/settings';
import type { MapBounds } from '../maps/bounds';
import { kartverket_wms_image_url } from '../maps/kartverket';
import { listItemOf, type DocumentListItem } from '../mission/pages/documentsState.svelte';
import type { MapsettingsFeedEntry } from '../mission/sync/mapsettingsFeed';
import { isEnded, isOngoing, kindEnds } from '../mission/model/missionKinds';

export interface MissionCard extends DocumentListItem {
  bounds?: MapBounds;
}

/** Four finite numbers with north above south and east beyond west, or nothing. */
export function boundsOf(value: unknown): MapBounds | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const b = value as Record<string, unknown>;
  const n = [b['north'], b['south'], b['east'], b['west']];
  if (!n.every((v) => typeof v === 'number' && Number.isFinite(v))) return undefined;
  const [north, south, east, west] = n as number[];
  if (!(north! > south!) || !(east! > west!)) return undefined;
  return { north: north!, south: south!, east: east!, west: west! };
}

/** A card for each feed entry whose full state has a name. */
export function cardsOf(entries: readonly MapsettingsFeedEntry[]): MissionCard[] {
  return entries
    .filter((e) => e.fullState && e.fullState['name'] !== undefined)
    .map((e) => {
      const card: MissionCard = listItemOf(e);
      const bounds = boundsOf(e.fullState['bounds']);
      if (bounds) card.bounds = bounds;
      return card;
    });
}

/**
 * Keeps each card's object for as long as its mission reads the same, so that a list
 * read again after a change re-renders only the cards that changed.
 */
export class CardKeeper {
  #shown = new Map<string, { key: string; card: MissionCard }>();

  keep(fresh: readonly MissionCard[]): MissionCard[] {
    const next = new Map<string, { key: string; card: MissionCard }>();
    const cards = fresh.map((card) => {
      const key = JSON.stringify(card);
      const shown = this.#shown.get(card.id);
      const kept = shown?.key === key ? shown.card : card;
      next.set(card.id, { key, card: kept });
      return kept;
    });
    this.#shown = next;
    return cards;
  }
}

/** Ongoing live incidents first, then ongoing field exercises, then everything else. */
export function sortGroup(card: Pick<MissionCard, 'kind' | 'end_at' | 'status'>): number {
  if (isOngoing(card)) return card.kind === 'real' ? 0 : 1;
  return 2;
}

const startTime = (card: MissionCard) => {
  const t = Date.parse(card.start_at);
  return Number.isNaN(t) ? -Infinity : t;
};

export function sortCards(cards: readonly MissionCard[]): MissionCard[] {
  return [...cards].sort((a, b) => sortGroup(a) - sortGroup(b) || startTime(b) - startTime(a));
}

export function splitArchived(cards: readonly MissionCard[]): {
  active: MissionCard[];
  archived: MissionCard[];
} {
  const sorted = sortCards(cards);
  return {
    active: sorted.filter((c) => c.status !== 'archived'),
    archived: sorted.filter((c) => c.status === 'archived')
  };
}

export type DateLine =
  | { kind: 'date-time'; at: Date }
  | { kind: 'today' }
  | { kind: 'yesterday' }
  | { kind: 'days'; count: number }
  | { kind: 'date'; at: Date; withYear: boolean };

const MS_PER_DAY = 86400000;

/** Whole local calendar days from `from` to `to`. */
function daysBetween(from: Date, to: Date): number {
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate());
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / MS_PER_DAY);
}

/** The card's date: start date and time for ending kinds, else relative to now. */
export function dateLine(
  card: Pick<MissionCard, 'kind' | 'start_at'>,
  now: Date
): DateLine | undefined {
  const at = new Date(card.start_at);
  if (Number.isNaN(at.getTime())) return undefined;
  if (kindEnds(card.kind)) return { kind: 'date-time', at };
  const days = daysBetween(at, now);
  if (days <= 0) return { kind: 'today' };
  if (days === 1) return { kind: 'yesterday' };
  if (days <= 6) return { kind: 'days', count: days };
  return { kind: 'date', at, withYear: at.getFullYear() !== now.getFullYear() };
}

export type KindPill = 'ended_incident' | 'ended_exercise' | 'review' | undefined;

export function kindPill(card: Pick<MissionCard, 'kind' | 'end_at' | 'status'>): KindPill {
  if (isOngoing(card)) return undefined;
  if (isEnded(card)) return card.kind === 'real' ? 'ended_incident' : 'ended_exercise';
  return card.kind === 'evaluation' ? 'review' : undefined;
}

export type CardAction = 'complete' | 'archive' | 'unarchive' | 'edit';

/** The card menu's items; none for a mission seen with scope "r". */
export function cardActions(
  card: Pick<MissionCard, 'kind' | 'end_at' | 'status' | 'scope'>
): CardAction[] {
  if (card.scope === 'r') return [];
  const archived = card.status === 'archived';
  const items: CardAction[] = [];
  if (isOngoing(card)) items.push('complete');
  else items.push(archived ? 'unarchive' : 'archive');
  if (!archived) items.push('edit');
  return items;
}

/** Held: the server is unreachable and the mission has no local data to open. */
export const isHeld = (id: string, unreachable: boolean, cached: ReadonlySet<string>): boolean =>
  unreachable && !cached.has(id);

export const MIN_DURATION_MS = 60000;

export type EndCheck = 'end_before_start' | undefined;

export function checkEnd(
  startAt: string | undefined,
  endAt: string | undefined
): EndCheck | 'missing' {
  if (!endAt) return 'missing';
  const start = startAt ? Date.parse(startAt) : NaN;
  const end = Date.parse(endAt);
  if (!Number.isNaN(start) && end - start < MIN_DURATION_MS) return 'end_before_start';
  return undefined;
}

export interface EditForm {
  name: string;
  description: string;
  kind: string | undefined;
  startAt: string | undefined;
  /** The end shown in the dialog; cleared by "Reopen mission". */
  endAt: string | undefined;
}

export type EditCheck = 'name_required' | 'start_required' | 'end_before_start' | undefined;

export function checkEdit(form: EditForm): EditCheck {
  if (!form.name.trim()) return 'name_required';
  if (kindEnds(form.kind)) {
    if (!form.startAt) return 'start_required';
    if (form.endAt && checkEnd(form.startAt, form.endAt) === 'end_before_start')
      return 'end_before_start';
  }
  return undefined;
}

/** The metadata write of a saved edit; reopens when the end is gone. */
export function editUpdate(card: Pick<MissionCard, 'end_at'>, form: EditForm) {
  const ends = kindEnds(form.kind);
  const hadEnd = card.end_at !== undefined && card.end_at !== '';
  return {
    name: form.name.trim(),
    description: form.description.trim(),
    kind: form.kind,
    startAt: ends ? form.startAt : undefined,
    reopen: hadEnd && (!ends || !form.endAt)
  };
}

export interface ThumbnailSize {
  width: number;
  height: number;
}
export const WIDE_THUMBNAIL: ThumbnailSize = { width: 200, height: 200 };
export const NARROW_THUMBNAIL: ThumbnailSize = { width: 400, height: 200 };

const seven = (n: number) => n.toFixed(7);

/** The vector map service's static image of an area. */
export function staticMapUrl(
  b: MapBounds,
  size: ThumbnailSize,
  s: Settings = buildSettings
): string {
  const box = [b.west, b.south, b.east, b.north].map(seven).join(',');
  return `${s.mapServiceOrigin}/maps/${s.mapStyleId}/static/${box}/${size.width}x${size.height}.png?key=${encodeURIComponent(s.mapServiceKey)}`;
}

export function thumbnailUrl(b: MapBounds, size: ThumbnailSize, topographic: boolean): string {
  return topographic ? kartverket_wms_image_url(b, size.width, size.height) : staticMapUrl(b, size);
}

/** A margin step of the margin editor; never below 0. */
export const stepMargin = (value: number, delta: number): number => Math.max(0, value + delta);
