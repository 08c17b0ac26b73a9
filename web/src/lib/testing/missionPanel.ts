// Test builds only: the browser tests read a mission's state (scope, sync, pending rows,
// status, and on request its objects and tracked units) from a small panel over the map.
// A test switches it on for its pages through local storage; release builds never show it.

/** Local storage key of the switch: "status" for the panel, "objects" for it with its lists. */
export const MISSION_PANEL_KEY = 'quorbel-test-mission-panel';

export type MissionPanelSwitch = 'status' | 'objects';

export function missionPanelSwitch(
  storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage
): MissionPanelSwitch | undefined {
  if (!__QUORBEL_TEST_SEAMS__) return undefined;
  try {
    const value = storage?.getItem(MISSION_PANEL_KEY);
    return value === 'status' || value === 'objects' ? value : undefined;
  } catch {
    return undefined;
  }
}
