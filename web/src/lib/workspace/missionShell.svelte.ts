// The mission shell's shared state: the timeline record read by the timeline and the
// read-only gate, and the lock of archived and ended missions.
import { isEnded } from '../mission/model/missionKinds';
import type { LockReason } from './noticeBoard.svelte';

export class TimelineState {
  /** A timeline view is open. */
  active = $state(false);
  /** The mission is locked, so the timeline shows and cannot be left. */
  forced = $state(false);
}

export const timelineState = new TimelineState();

/** Why a mission is locked, before any release. */
export function lockReason(settings: Record<string, unknown> | undefined): LockReason | undefined {
  if (!settings) return undefined;
  if (settings['status'] === 'archived') return 'archived';
  return isEnded(settings) ? 'ended' : undefined;
}

/** The small-screen layout holds at most this width. */
export const SMALL_SCREEN_PX = 768;
/** The side pane's width at start and after a close by dragging. */
export const SIDE_PANE_PX = 580;
/** Dragged below this, the side pane closes on release. */
export const SIDE_PANE_CLOSE_PX = 300;
/** The width the pane shows while it would close. */
export const SIDE_PANE_WILL_CLOSE_PX = 90;
/** Beside a pane at its starting width the map keeps at least this much: its page buttons
 * (on two rows if need be) and its toolbar. */
export const MAP_BESIDE_PANE_PX = 400;
/** A press on the menu button held this long starts the demo animation. */
export const MENU_HOLD_MS = 5000;
/** The local-write notice: checked this often, raised when the last commit is this old. */
export const LOCAL_WRITE_CHECK_MS = 1000;
export const LOCAL_WRITE_STALE_MS = 10000;

/** The side pane while dragging its divider: its width, or the will-close state. */
export function dividerWidth(
  startWidth: number,
  dx: number,
  containerWidth: number
): { width: number; willClose: boolean } {
  const next = startWidth + dx;
  if (next < SIDE_PANE_CLOSE_PX) return { width: SIDE_PANE_WILL_CLOSE_PX, willClose: true };
  return { width: Math.min(next, 0.8 * containerWidth), willClose: false };
}

/** The side pane's shown width: the width it was dragged to, else its starting width,
 * narrowed where the screen would leave the map too little room beside it. */
export function sidePaneShownWidth(dragged: number | undefined, containerWidth: number): number {
  if (dragged !== undefined) return Math.min(dragged, 0.8 * containerWidth);
  return Math.max(SIDE_PANE_CLOSE_PX, Math.min(SIDE_PANE_PX, containerWidth - MAP_BESIDE_PANE_PX));
}

/** The menu button's corner beside the pane: its margin, the button and the gap after it. */
const MENU_CORNER_PX = 8 + 44 + 8;

/** The page buttons beside an open pane: centred over the map, but never under the menu
 * button nor past the screen's edge (they wrap onto a second row where they do not fit). */
export function pageNavBesidePane(
  paneWidth: number,
  containerWidth: number
): { left: string; maxWidth: string; transform: string } {
  const mapWidth = containerWidth - paneWidth;
  return {
    left: `${paneWidth + mapWidth / 2}px`,
    maxWidth: `${Math.max(0, mapWidth - MENU_CORNER_PX - 8)}px`,
    transform: `translateX(max(-50%, ${MENU_CORNER_PX - mapWidth / 2}px))`
  };
}

export interface VisibleRectInput {
  containerWidth: number;
  containerHeight: number;
  sidePaneWidth: number;
  sidePaneShown: boolean;
  small: boolean;
  drawerHeight: number;
  timelineBarHeight?: number;
}

/** The part of the map not covered by the side pane, the drawer or the timeline bar. */
export function visibleRect(i: VisibleRectInput): {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
} {
  const left = i.sidePaneShown && !i.small ? i.sidePaneWidth : 0;
  const right = i.containerWidth;
  const bottom =
    i.containerHeight -
    (i.small ? i.drawerHeight : 0) -
    (i.timelineBarHeight !== undefined ? i.timelineBarHeight + 20 : 0);
  return { left, top: 0, right, bottom, width: right - left, height: Math.max(0, bottom) };
}

/** Whether the local-write notice shows: writes fail and the last commit is old. */
export const localWriteFailing = (
  failing: boolean,
  lastCommitAt: number | undefined,
  now: number
) => failing && (lastCommitAt === undefined || now - lastCommitAt >= LOCAL_WRITE_STALE_MS);
