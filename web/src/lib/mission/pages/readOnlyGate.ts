// The read-only rule of a shown mission and the gate that enforces it on the model:
// reads pass, writes throw while the rule holds (a view offered a write it should not).
import type { DrawingModel } from '../model/drawingModel';
import type { MissionModel } from './missionModel';
import { isEnded } from '../model/missionKinds';

export { ENDING_KINDS } from '../model/missionKinds';

export interface ReadOnlyInputs {
  /** The caller's scope of the document; absent while the page has not learnt it. */
  scope: string | undefined;
  timelineActive: boolean;
  /** The mission's "mapsettings" properties, when known. */
  mapsettings: Record<string, unknown> | undefined;
  /** The user released the lock of a locked mission in this view. */
  lockReleased: boolean;
}

/** Archived, or an ending kind that has ended. */
export function isLockedMission(mapsettings: Record<string, unknown> | undefined): boolean {
  if (!mapsettings) return false;
  if (mapsettings['status'] === 'archived') return true;
  return isEnded(mapsettings);
}

export function readOnlyRule(inputs: ReadOnlyInputs): boolean {
  if (inputs.scope !== 'rw') return true;
  if (inputs.timelineActive) return true;
  return isLockedMission(inputs.mapsettings) && !inputs.lockReleased;
}

export const GATED_MODEL_OPERATIONS = [
  'setMapSettings',
  'addFloorplan',
  'setFloorplanProperties',
  'uploadBlob',
  'addSBCAEvent',
  'addSBCATimer',
  'renameSBCATimer',
  'setSCBATimerTankVolume',
  'setSCBATimerTeam',
  'addSCBATeam',
  'setSCBATeamProperties',
  'addPlanText',
  'updateInformationField',
  'updatePlanField',
  'setOrgNodeLeader',
  'setOrgNodeContact',
  'clearOrgNodeLeader',
  'addOrgLeader',
  'addNonGeographicSector',
  'updateDocumentUserScopes',
  'updateDocumentTenantScope',
  'starTenant',
  'unstarTenant',
  'trackObjectName',
  'deleteObjectName',
  'commit'
] as const;

export const GATED_DRAWING_OPERATIONS = [
  'addDrawing',
  'updateDrawing',
  'setNodeElevation',
  'setNodePump',
  'addObject',
  'moveObject',
  'setObjectCaption',
  'setObjectComment',
  'setObjectMarkerValue',
  'setObjectLeader',
  'setObjectSector',
  'setObjectDangerInfo',
  'setObjectHelicopterInfo',
  'deleteObject',
  'addPhoto',
  'commit'
] as const;

export const readOnlyMessage = (operation: string): string =>
  `Model.${operation} called on a read-only model — a UI affordance is missing a readOnly gate`;

function gate<T extends object>(
  target: T,
  gated: readonly string[],
  readOnly: () => boolean,
  prefix: string,
  extra: (name: string) => unknown = () => undefined
): T {
  const names = new Set(gated);
  const wrapped = new Map<PropertyKey, unknown>();
  return new Proxy(target, {
    get(t, name, receiver) {
      const special = typeof name === 'string' ? extra(name) : undefined;
      if (special !== undefined) return special;
      const value = Reflect.get(t, name, receiver);
      if (typeof value !== 'function') return value;
      let fn = wrapped.get(name);
      if (!fn) {
        const bound = (value as (...a: unknown[]) => unknown).bind(t);
        fn =
          typeof name === 'string' && names.has(name)
            ? (...args: unknown[]) => {
                if (readOnly()) throw new Error(readOnlyMessage(`${prefix}${name}`));
                return bound(...args);
              }
            : bound;
        wrapped.set(name, fn);
      }
      return fn;
    }
  });
}

/** The model the views use: `isReadOnly` answers the rule and writes throw while it holds. */
export function withReadOnlyGate(model: MissionModel, readOnly: () => boolean): MissionModel {
  const maps = new Map<string, DrawingModel>();
  const plans = new Map<string, DrawingModel>();
  const gatedDrawing = (cache: Map<string, DrawingModel>, id: string, make: () => DrawingModel) => {
    let found = cache.get(id);
    if (!found) {
      found = gate(make(), GATED_DRAWING_OPERATIONS, readOnly, 'drawingModel.');
      cache.set(id, found);
    }
    return found;
  };
  const special: Record<string, unknown> = {
    isReadOnly: () => readOnly(),
    mapDrawingModel: (canvasId = 'm') =>
      gatedDrawing(maps, canvasId, () => model.mapDrawingModel(canvasId)),
    floorplanDrawingModel: (floorplanId: string) =>
      gatedDrawing(plans, floorplanId, () => model.floorplanDrawingModel(floorplanId))
  };
  return gate(model, GATED_MODEL_OPERATIONS, readOnly, '', (name) => special[name]);
}
