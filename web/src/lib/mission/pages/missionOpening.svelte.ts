// Opening a mission in the workspace: the replica and its model, the first-view wait,
// the read-only rule over the gated model, the scope refresh, the revocation watch and
// the tracker store while GPS tracking is on.
import { api_origin, appOriginFor, isDemoMode } from '../../app/apiOrigin';
import { REQUEST_DEADLINE_MS } from '../../requests/errors';
import { createMissionModel, type MissionModel } from './missionModel';
import { mapsettingsFeed } from '../sync/mapsettingsFeed';
import { pageMissionApi } from '../sync/missionApi';
import { pageSyncController } from './missionsLayout';
import { bounds_to_rect, limit_bounds, LIMIT_MARGIN_M, rect_to_bounds } from '../model/projection';
import type { GeoBounds } from '../model/projection';
import { isLockedMission, readOnlyRule, withReadOnlyGate } from './readOnlyGate';
import { keepScopeFresh } from '../sync/revocations';
import type { MissionDocument } from '../sync/replica';
import type { SyncController } from '../sync/syncController';
import { TrackedPositionsStore } from '../tracking/trackedPositions';

export const NO_DOCUMENT_ID = 'No document ID provided';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface OpenedMission {
  documentId: string;
  replica: MissionDocument;
  /** The model without the gate (the workspace shell's own reads and the migrations). */
  model: MissionModel;
  /** The model the views use. */
  gated: MissionModel;
  view: MissionView;
}

/** Resolves once the document's first full download has completed. */
function whenSynced(controller: SyncController, documentId: string): () => Promise<void> {
  return () =>
    new Promise<void>((resolve) => {
      let done = false;
      const check = () =>
        controller.store.getState(documentId).then(
          (state) => {
            if (state.isSynced && !done) {
              done = true;
              off();
              resolve();
            }
          },
          () => {}
        );
      const off = controller.subscribeNotices((notice) => {
        if (notice.documentIds.includes(documentId)) void check();
      });
      void check();
    });
}

function publicOrigin(): string {
  try {
    return appOriginFor(api_origin()) ?? location.origin;
  } catch {
    return location.origin;
  }
}

/** The read-only state of a shown mission, observable by views. */
export class MissionView {
  readonly documentId: string;
  scope = $state<string | undefined>(undefined);
  revoked = $state(false);
  timelineActive = $state(false);
  lockReleased = $state(false);
  mapsettings = $state<Record<string, unknown> | undefined>(undefined);
  pending = $state(0);
  synced = $state(false);
  writesFailing = $state(false);
  revision = $state(0);
  missingMap = $state(false);
  firstViewDone = $state(false);
  readonly #stops: (() => void)[] = [];
  #revokedShown = false;
  #tracker: TrackedPositionsStore | undefined;

  constructor(documentId: string) {
    this.documentId = documentId;
  }

  get readOnly(): boolean {
    return readOnlyRule({
      scope: this.scope,
      timelineActive: this.timelineActive,
      mapsettings: this.mapsettings,
      lockReleased: this.lockReleased
    });
  }

  /** Why the mission is read-only, for the page: "scope", "timeline", "locked" or nothing. */
  get readOnlyReason(): 'scope' | 'timeline' | 'locked' | undefined {
    if (this.scope !== 'rw') return 'scope';
    if (this.timelineActive) return 'timeline';
    if (isLockedMission(this.mapsettings) && !this.lockReleased) return 'locked';
    return undefined;
  }

  get tracking(): TrackedPositionsStore | undefined {
    return this.#tracker;
  }

  /** Starts the watches; answers nothing, `stop` ends them. */
  start(controller: SyncController, replica: MissionDocument, model: MissionModel): void {
    const id = this.documentId;
    const readState = () => {
      const settings = model.getMapSettings();
      this.mapsettings = settings ? { ...(settings.properties ?? {}) } : undefined;
      if (settings) this.missingMap = false;
      this.writesFailing = replica.localWritesFailing();
      this.revision += 1;
      this.#followTracking(model);
      void controller.store.queryPendingPatches(id, -1).then(
        (rows) => (this.pending = new Set(rows.map((r) => r.localSeq)).size),
        () => {}
      );
      void controller.store.getState(id).then(
        (state) => (this.synced = state.isSynced),
        () => {}
      );
    };
    readState();
    this.#stops.push(replica.onAllChange(readState));
    this.#stops.push(controller.subscribeNotices(readState));
    this.#stops.push(
      controller.scopes.subscribe((scopes) => {
        this.scope = scopes.get(id);
      })
    );
    this.#stops.push(
      keepScopeFresh(id, (doc) => controller.store.getDocumentScope(doc), controller.scopes)
    );
    this.#stops.push(
      controller.revocations.subscribe((ids) => {
        const revoked = ids.has(id);
        if (revoked) this.#revokedShown = true;
        else if (this.#revokedShown) {
          // Restored after the access-removed view was shown: start afresh.
          this.#revokedShown = false;
          location.reload();
        }
        this.revoked = revoked;
      })
    );
    this.#stops.push(() => this.#stopTracking(model));
  }

  /** Runs the tracker store while tracking is on and the area is known. */
  #followTracking(model: MissionModel): void {
    if (isDemoMode()) return;
    const bounds = this.mapsettings?.['bounds'] as GeoBounds | undefined;
    const on = this.mapsettings?.['gps'] === true && isArea(bounds);
    if (on && !this.#tracker) {
      const area = rect_to_bounds(limit_bounds(bounds_to_rect(bounds!), LIMIT_MARGIN_M));
      this.#tracker = new TrackedPositionsStore({
        api: pageMissionApi(),
        documentId: this.documentId,
        area: () => area
      });
      model.setTrackedPositions(this.#tracker);
      this.#tracker.start();
    } else if (!on && this.#tracker) this.#stopTracking(model);
  }

  #stopTracking(model: MissionModel): void {
    this.#tracker?.stop();
    this.#tracker = undefined;
    model.setTrackedPositions(undefined);
  }

  stop(): void {
    for (const stop of this.#stops.splice(0)) stop();
  }
}

const isArea = (b: GeoBounds | undefined): b is GeoBounds =>
  !!b &&
  [b.north, b.south, b.east, b.west].every((v) => typeof v === 'number' && Number.isFinite(v)) &&
  b.north !== b.south;

/** The load step of a mission page: the replica, the model and the gate. */
export async function openMission(documentId: string | undefined): Promise<OpenedMission> {
  if (!documentId) throw new Error(NO_DOCUMENT_ID);
  if (!UUID.test(documentId)) throw new Error(`Invalid UUID format: ${documentId}`);
  const controller = pageSyncController();
  if (controller.scopes.get(documentId) === undefined) {
    const scope = await controller.store.getDocumentScope(documentId).catch(() => undefined);
    if (scope && controller.scopes.get(documentId) === undefined)
      controller.scopes.set(documentId, scope);
  }
  const replica = await controller.changeCurrentlyActive(documentId);
  const view = new MissionView(documentId);
  const model = createMissionModel(pageMissionApi(), replica, {
    feed: mapsettingsFeed,
    appOrigin: publicOrigin,
    queryObjectPatches: (objectId, afterSeq) =>
      controller.store.queryObjectPatches(documentId, objectId, afterSeq),
    whenSynced: whenSynced(controller, documentId),
    readOnly: () => view.readOnly
  });
  model
    .refreshCaptionSuggestions()
    .catch((error: unknown) => console.warn('Failed to prefetch caption suggestions:', error));
  const gated = withReadOnlyGate(model, () => view.readOnly);
  view.start(controller, replica, model);
  return { documentId, replica, model, gated, view };
}

/** The first view: waits for a first download of a document new to this device. */
export async function firstView(opened: OpenedMission): Promise<void> {
  const { replica, model, view } = opened;
  if (replica.wasNew) {
    try {
      await replica.blockUntilCurrent(REQUEST_DEADLINE_MS);
    } catch {
      console.warn(
        '[MissionEditor] Initial sync did not complete in time; falling back to local state'
      );
    }
  }
  if (!model.getMapSettings()) {
    console.log('[MissionEditor] No map settings found after sync');
    view.missingMap = true;
  }
  view.firstViewDone = true;
}
