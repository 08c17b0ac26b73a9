// Opens the mission named in the address: its replica, model and read-only gate.
import { openMission, type OpenedMission } from '#lib/mission/missionOpening.svelte';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => {
  try {
    const opened: OpenedMission = await openMission(params.id);
    return { opened, failure: undefined, primary: params.primary };
  } catch (error) {
    console.error('[MissionEditor] Failed to open the mission:', error);
    return {
      opened: undefined,
      failure: error instanceof Error ? error.message : String(error),
      primary: params.primary
    };
  }
};
