// The demo replay of a mission page: the mission's drawing replayed in a loop, started by
// holding the menu button, stopped by the timeline, a drawing tool or leaving the page.
import type { OpenedMission } from '#lib/mission/pages/missionOpening.svelte';
import { pageSyncController } from '#lib/mission/pages/missionsLayout';
import { DemoAnimation } from '#lib/timeline/demoAnimation';

export interface DemoReplay {
  start(): void;
  stop(): void;
}

export function demoReplay(opened: Pick<OpenedMission, 'documentId' | 'replica'>): DemoReplay {
  const animation = new DemoAnimation({
    document: opened.replica,
    readRows: () => pageSyncController().store.queryCommittedPatches(opened.documentId, -1)
  });
  return {
    start: () =>
      void animation
        .start()
        .catch((error: unknown) => console.error('[demo-animation] start failed:', error)),
    stop: () =>
      void animation
        .stop()
        .catch((error: unknown) => console.error('[demo-animation] stop failed:', error))
  };
}
