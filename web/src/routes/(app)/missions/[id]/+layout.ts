// The mission layout's load: the mission named in the address, its replica, model and
// read-only gate. A failure is handed to the page rather than thrown.
import { logRequestFailure } from '#lib/requests/leaving';
import { openMission, type OpenedMission } from '#lib/mission/pages/missionOpening.svelte';
import { pictogramBitmaps } from '#lib/canvas/pictogramBitmaps';
import { pageStartStep } from '#lib/ui/startScreen';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ params, parent, untrack }) => {
  // The map's pictures render while the mission loads, so that its symbols are drawn once
  // with them rather than built all again when they arrive.
  if (typeof document !== 'undefined') void pictogramBitmaps.prerenderPictograms();
  // After the missions layout: the list feed runs and the tenant's market is known. Only
  // the id runs this load again, not a parent load run again.
  await untrack(() => parent());
  try {
    const opened: OpenedMission = await pageStartStep(openMission(params.id));
    return { opened, failure: undefined as string | undefined };
  } catch (error) {
    logRequestFailure('[MissionEditor] Failed to open the mission:', error);
    return {
      opened: undefined as OpenedMission | undefined,
      failure: error instanceof Error ? error.message : String(error)
    };
  }
};
