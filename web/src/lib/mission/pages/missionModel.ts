// Room rule: the pages import every other mission room; no room imports the pages.
// The workspace's one way to read and change a mission: domain operations over the
// page's replica of the document and the mission API. Every change is a patch list
// scheduled on the replica; nothing is stored until the view calls commit.
import { isDemoMode } from '../../app/apiOrigin';
import {
  informationSheetId,
  orgNodeId,
  textPlanId,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from '../model/objects';
import {
  CanvasDrawingModel,
  leaderTenantPatches,
  MAP_CANVAS_ID,
  SECTOR_CANVAS_ID,
  type DrawingModel
} from '../model/drawingModel';
import { parentRole } from '../catalogue/orgRoles';
import { runOpenTimeMigrations, type MigratedDocument } from '../model/migrations';
import { tracker_overlay, type TrackedPositionsSource } from '../tracking/trackerOverlay';
import type { ChangeEvent, ChangeListener } from '../sync/replica';
import type { CommittedPatchRow } from '../sync/store';
import type { MissionApi } from '../sync/missionApi';
import { joinPath } from '../sync/redact';
import { CaptionState } from '../../captions/captionState';

export const PLAN_SECTIONS = ['information', 'situation', 'objective', 'tactics', 'potential'];

export const ORGNODE_LEADER_BLANK = 'orgnode leader must not be blank';
export const ORGNODE_CONTACT_NEEDS_LEADER = 'orgnode contact requires a leader';
export const ORGLEADER_NAME_BLANK = 'orgleader name must not be blank';
export const SECTOR_NEEDS_NAME_AND_LEADER = 'sector needs a name and a leader';

/** What the model needs of the page's replica. */
export interface ModelDocument extends MigratedDocument {
  getObjectsByType(type: string): DocumentObject[];
  getPendingObjectIds(): ReadonlySet<string>;
  localWritesFailing(): boolean;
  getLastCommitTime(): number;
  onRemoteChange(listener: ChangeListener): () => void;
  onAllChange(listener: ChangeListener): () => void;
}

/** What the model reads of the mission list feed. */
export interface ModelFeed {
  queryAllMapsettings(): Promise<{ documentId: string; fullState?: Record<string, unknown> }[]>;
}

export type ModelApi = Pick<
  MissionApi,
  | 'getDocumentDirectory'
  | 'isTenantAdmin'
  | 'uploadBlob'
  | 'getBlobUrl'
  | 'createShareLink'
  | 'getDocumentAccess'
  | 'updateDocumentUserScopes'
  | 'updateDocumentTenantScope'
  | 'listShareCandidates'
  | 'starTenant'
  | 'unstarTenant'
  | 'getDocumentDataSharing'
  | 'answerDocumentDataSharing'
  | 'trackObjectName'
  | 'deleteObjectName'
  | 'getObjectNameSuggestions'
  | 'getResources'
>;

export interface MissionModelOptions {
  demo?: () => boolean;
  /** The web interface's public origin for share links. */
  appOrigin?: () => string;
  feed?: () => ModelFeed | undefined;
  /** The committed rows of one object (field histories), all or those after a seq. */
  queryObjectPatches?: (objectId: string, afterSeq?: number) => Promise<CommittedPatchRow[]>;
  /** Resolves once the document's first full download has completed. */
  whenSynced?: () => Promise<void>;
  /** The read-only rule: the open-time migrations write only while it does not hold. */
  readOnly?: () => boolean;
  now?: () => number;
}

export interface OrgContact {
  phone?: string;
  email?: string;
}

export interface FieldHistoryEntry {
  value: unknown;
  change_at: string;
  seq: number;
}

export interface DocumentListEntry {
  id: string;
  type: 'mapsettings';
  properties: {
    document_id: string;
    bounds: { north: 0; south: 0; east: 0; west: 0 };
    name: unknown;
    description: unknown;
    start_at: unknown;
    labels: unknown;
  };
}

type Props = Record<string, unknown>;

const historyEntry = (row: CommittedPatchRow): FieldHistoryEntry => ({
  value: row.value ?? '',
  change_at: row.change_at,
  seq: row.seq
});
const newestFirst = (a: FieldHistoryEntry, b: FieldHistoryEntry) => b.seq - a.seq;
type Op = ObjectPatch['op'];

const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
const byOrderThenId = (a: DocumentObject, b: DocumentObject) => {
  const oa = a.properties?.order;
  const ob = b.properties?.order;
  const ha = typeof oa === 'number';
  const hb = typeof ob === 'number';
  if (ha && hb && oa !== ob) return oa - ob;
  if (ha !== hb) return ha ? -1 : 1;
  return String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0;
};

export class MissionModel {
  readonly documentId: string;
  readonly #api: ModelApi;
  readonly #document: ModelDocument;
  readonly #options: MissionModelOptions;
  readonly #demo: () => boolean;
  readonly #mapModels = new Map<string, DrawingModel>();
  readonly #floorplanModels = new Map<string, DrawingModel>();
  readonly #allListeners = new Set<ChangeListener>();
  #tracker: TrackedPositionsSource | undefined;
  #trackerUnsubscribe: (() => void) | undefined;
  #captions: CaptionState | undefined;
  /** Per object: the field histories read so far and the highest seq among them. */
  readonly #fieldHistories = new Map<
    string,
    { seq: number; byPath: Map<string, FieldHistoryEntry[]> }
  >();

  constructor(api: ModelApi, document: ModelDocument, options: MissionModelOptions = {}) {
    this.#api = api;
    this.#document = document;
    this.#options = options;
    this.#demo = options.demo ?? isDemoMode;
    this.documentId = document.documentUUID;
  }

  #patch(id: string, type: string, op: Op, path: string, value: unknown): ObjectPatch {
    return { object_id: id, object_type: type, op, path, value };
  }
  #schedule(patches: ObjectPatch[]): void {
    if (patches.length > 0) this.#document.schedulePatches(patches);
  }
  #object(id: string): DocumentObject | undefined {
    return this.#document.getObjects().get(id);
  }
  #ofType(type: string): DocumentObject[] {
    return this.#document.getObjectsByType(type).filter((o) => o.type === type);
  }

  // General.
  /** The read-only rule the model was opened with; a model without one is writable. */
  isReadOnly(): boolean {
    return this.#options.readOnly?.() ?? false;
  }
  getObjects(): ObjectMap {
    return this.#document.getObjects();
  }
  getPendingObjectIds(): ReadonlySet<string> {
    return this.#document.getPendingObjectIds();
  }
  localWritesFailing(): boolean {
    return this.#document.localWritesFailing();
  }
  getLastCommitTime(): number {
    return this.#document.getLastCommitTime();
  }
  onRemoteChange(listener: ChangeListener): () => void {
    return this.#document.onRemoteChange(listener);
  }
  onAllChange(listener: ChangeListener): () => void {
    const off = this.#document.onAllChange(listener);
    this.#allListeners.add(listener);
    return () => {
      off();
      this.#allListeners.delete(listener);
    };
  }
  commit(): void {
    this.#document.commit();
  }

  // Drawing.
  mapDrawingModel(canvasId: string = MAP_CANVAS_ID): DrawingModel {
    let model = this.#mapModels.get(canvasId);
    if (!model) {
      const plain = new CanvasDrawingModel(this.#document, {
        canvasId,
        objectType: 'mapobject',
        drawingType: 'mapdrawing',
        captionSuggestions: (type) => this.#captionSuggestions(type),
        now: this.#options.now
      });
      model = tracker_overlay(plain, {
        documentId: this.documentId,
        positions: () => this.#tracker?.getPositions() ?? [],
        schedulePatches: (patches) => this.#document.schedulePatches(patches)
      });
      this.#mapModels.set(canvasId, model);
    }
    return model;
  }
  floorplanDrawingModel(floorplanId: string): DrawingModel {
    let model = this.#floorplanModels.get(floorplanId);
    if (!model) {
      model = new CanvasDrawingModel(this.#document, {
        canvasId: floorplanId,
        objectType: 'floorplan-object',
        drawingType: 'floorplan-drawing',
        captionSuggestions: (type) => this.#captionSuggestions(type),
        now: this.#options.now
      });
      this.#floorplanModels.set(floorplanId, model);
    }
    return model;
  }

  // Tracked devices.
  setTrackedPositions(store: TrackedPositionsSource | undefined): void {
    this.#trackerUnsubscribe?.();
    this.#trackerUnsubscribe = undefined;
    this.#tracker = store;
    if (!store) return;
    this.#trackerUnsubscribe = store.subscribe(() => {
      const event: ChangeEvent = { remote: true, changes: [] };
      for (const listener of [...this.#allListeners]) {
        try {
          listener(event);
        } catch (error) {
          console.error('[MissionModel] change listener failed:', error);
        }
      }
    });
  }
  hasTrackedPositions(): boolean {
    return this.#tracker !== undefined;
  }

  // Plan.
  addPlanText(id: string, time: Date | number, section: string, content: unknown): void {
    this.#schedule([
      this.#patch(id, 'plan', 'add', '', {
        timestamp: new Date(time).toISOString(),
        section,
        content
      })
    ]);
  }
  getWrittenPlan(): Record<string, DocumentObject[]> {
    const out: Record<string, DocumentObject[]> = {};
    for (const section of PLAN_SECTIONS) out[section] = [];
    for (const object of this.#ofType('plan')) {
      const section = object.properties?.section;
      const list = out[String(section)];
      if (!Object.hasOwn(out, String(section)) || !list) {
        console.error('[MissionModel] plan text of an unknown section:', object);
        throw new Error(`Section ${String(section)} not found`);
      }
      list.push(object);
    }
    const at = (o: DocumentObject) => String(o.properties?.timestamp ?? '');
    for (const section of PLAN_SECTIONS)
      out[section]!.sort((a, b) => (at(a) < at(b) ? -1 : at(a) > at(b) ? 1 : 0));
    return out;
  }
  updatePlanField(fieldPath: string, value: unknown): void {
    this.#schedule([
      this.#patch(textPlanId(this.documentId), 'textplan', 'add', `/${fieldPath}`, value)
    ]);
  }
  getPlan(): DocumentObject {
    const id = textPlanId(this.documentId);
    return this.#object(id) ?? { id, type: 'textplan', properties: {} };
  }
  getPlanFieldHistory(fieldPath: string): Promise<FieldHistoryEntry[]> {
    return this.#history(textPlanId(this.documentId), fieldPath);
  }

  // Information sheet.
  updateInformationField(field: string, value: unknown): void {
    this.#schedule([
      this.#patch(informationSheetId(this.documentId), 'information', 'add', `/${field}`, value)
    ]);
  }
  getInformation(): DocumentObject {
    const id = informationSheetId(this.documentId);
    return this.#object(id) ?? { id, type: 'information', properties: {} };
  }
  getInformationFieldHistory(field: string): Promise<FieldHistoryEntry[]> {
    return this.#history(informationSheetId(this.documentId), field);
  }

  async #history(objectId: string, field: string): Promise<FieldHistoryEntry[]> {
    const query = this.#options.queryObjectPatches;
    if (!query) return [];
    const path = `/${field}`;
    const rows = await query(objectId);
    return rows
      .filter((row) => row.path === path && row.change_at)
      .map(historyEntry)
      .sort(newestFirst);
  }
  /**
   * Every field's history of one object from a single read of its committed rows:
   * each patch path ("/tactics/start") with its entries, newest first, as the field
   * histories answer them.
   */
  async getObjectFieldHistories(objectId: string): Promise<Map<string, FieldHistoryEntry[]>> {
    const query = this.#options.queryObjectPatches;
    if (!query) return new Map();
    // Committed rows never change once stored and arrive in whole changes in seq
    // order, so a later call reads only the rows after the highest seq it has seen.
    const seen = this.#fieldHistories.get(objectId)?.seq ?? -1;
    const rows = await query(objectId, seen);
    let known = this.#fieldHistories.get(objectId);
    if (!known) this.#fieldHistories.set(objectId, (known = { seq: -1, byPath: new Map() }));
    const fresh = new Map<string, FieldHistoryEntry[]>();
    let highest = known.seq;
    for (const row of rows) {
      // A concurrent call may have taken these already; a source may ignore afterSeq.
      if (row.seq <= known.seq) continue;
      highest = Math.max(highest, row.seq);
      if (!row.change_at) continue;
      let entries = fresh.get(row.path);
      if (!entries) fresh.set(row.path, (entries = []));
      entries.push(historyEntry(row));
    }
    known.seq = highest;
    for (const [path, entries] of fresh)
      known.byPath.set(path, entries.sort(newestFirst).concat(known.byPath.get(path) ?? []));
    return new Map([...known.byPath].map(([path, entries]) => [path, [...entries]]));
  }

  // Organisation.
  getOrgNode(role: string): DocumentObject | undefined {
    const node = this.#object(orgNodeId(this.documentId, role));
    return node?.type === 'orgnode' ? node : undefined;
  }
  #contactPatches(id: string, node: Props | undefined, contact: OrgContact): ObjectPatch[] {
    const out: ObjectPatch[] = [];
    for (const member of ['phone', 'email'] as const) {
      const value = (contact[member] ?? '').trim();
      const stored = typeof node?.[member] === 'string' ? (node[member] as string) : '';
      if (value === stored) continue;
      out.push(
        value === ''
          ? this.#patch(id, 'orgnode', 'remove', `/${member}`, null)
          : this.#patch(id, 'orgnode', 'add', `/${member}`, value)
      );
    }
    return out;
  }
  setOrgNodeLeader(role: string, name: string, contact?: OrgContact, tenant?: string): void {
    const leader = name.trim();
    if (leader === '') throw new Error(ORGNODE_LEADER_BLANK);
    const id = orgNodeId(this.documentId, role);
    const node = this.getOrgNode(role)?.properties as Props | undefined;
    const patches: ObjectPatch[] = [];
    if (node?.['role'] !== role) patches.push(this.#patch(id, 'orgnode', 'add', '/role', role));
    const parent = parentRole(role);
    if (parent !== undefined && node?.['parentObjectId'] === undefined)
      patches.push(
        this.#patch(id, 'orgnode', 'add', '/parentObjectId', orgNodeId(this.documentId, parent))
      );
    patches.push(this.#patch(id, 'orgnode', 'add', '/leader', leader));
    patches.push(...leaderTenantPatches({ object_id: id, object_type: 'orgnode' }, node, tenant));
    if (contact) patches.push(...this.#contactPatches(id, node, contact));
    this.#schedule(patches);
  }
  setOrgNodeContact(role: string, contact: OrgContact): void {
    const node = this.getOrgNode(role)?.properties as Props | undefined;
    if (!node || blank(node['leader'])) throw new Error(ORGNODE_CONTACT_NEEDS_LEADER);
    this.#schedule(this.#contactPatches(orgNodeId(this.documentId, role), node, contact));
  }
  clearOrgNodeLeader(role: string): void {
    const node = this.getOrgNode(role)?.properties as Props | undefined;
    if (!node || node['leader'] === undefined) return;
    const id = orgNodeId(this.documentId, role);
    const patches = [this.#patch(id, 'orgnode', 'remove', '/leader', null)];
    for (const member of ['leaderTenant', 'phone', 'email'])
      if (node[member] !== undefined)
        patches.push(this.#patch(id, 'orgnode', 'remove', `/${member}`, null));
    this.#schedule(patches);
  }
  getOrgLeaders(): DocumentObject[] {
    return this.#ofType('orgleader');
  }
  addOrgLeader(id: string, leader: { name: string; phone?: string; email?: string }): void {
    const name = (leader.name ?? '').trim();
    if (name === '') throw new Error(ORGLEADER_NAME_BLANK);
    const body: Props = { name };
    const phone = (leader.phone ?? '').trim();
    const email = (leader.email ?? '').trim();
    if (phone !== '') body['phone'] = phone;
    if (email !== '') body['email'] = email;
    this.#schedule([this.#patch(id, 'orgleader', 'add', '', body)]);
  }
  async getDocumentDirectory(): Promise<unknown> {
    if (this.#demo()) return [];
    return this.#api.getDocumentDirectory(this.documentId);
  }
  async isTenantAdmin(): Promise<boolean | undefined> {
    if (this.#demo()) return undefined;
    return this.#api.isTenantAdmin();
  }

  // Sectors.
  getZones(): DocumentObject[] {
    return this.#ofType('mapobject').filter(
      (o) => o.properties?.type === 'zone' && o.properties?.deleted !== true
    );
  }
  addNonGeographicSector(
    id: string,
    sector: { caption: string; leader: string; leaderTenant?: string; comment?: string }
  ): void {
    const caption = (sector.caption ?? '').trim();
    const leader = (sector.leader ?? '').trim();
    if (caption === '' || leader === '') throw new Error(SECTOR_NEEDS_NAME_AND_LEADER);
    const body: Props = { canvasId: SECTOR_CANVAS_ID, type: 'zone', caption, leader };
    if (sector.leaderTenant) body['leaderTenant'] = sector.leaderTenant;
    body['comment'] = sector.comment ?? '';
    this.#schedule([this.#patch(id, 'mapobject', 'add', '', body)]);
  }

  // Floor plans.
  addFloorplan(id: string, properties: Props): void {
    this.#schedule([this.#patch(id, 'floorplan', 'add', '', properties)]);
  }
  setFloorplanProperties(
    id: string,
    properties: { name?: string; deletedAt?: string; order?: number; scaleReference?: unknown }
  ): void {
    this.#schedule(
      this.#members(id, 'floorplan', properties, ['name', 'deletedAt', 'order', 'scaleReference'])
    );
  }
  getFloorplans(): DocumentObject[] {
    return [...this.#ofType('floorplan')].sort(byOrderThenId);
  }
  #members(id: string, type: string, given: Props, names: string[]): ObjectPatch[] {
    return names
      .filter((name) => given[name] !== undefined)
      .map((name) => this.#patch(id, type, 'add', `/${name}`, given[name]));
  }

  // Files.
  uploadBlob(blob: Blob, objectKey: string, signal?: AbortSignal): Promise<void> {
    return this.#api.uploadBlob(blob, objectKey, signal);
  }
  getBlobUrl(objectKey: string): Promise<string> {
    return this.#api.getBlobUrl(objectKey);
  }

  // Breathing apparatus.
  addSBCAEvent(id: string, event: Props): void {
    this.#schedule([this.#patch(id, 'scba-event', 'add', '', event)]);
  }
  getSBCAEvents(): DocumentObject[] {
    return this.#ofType('scba-event');
  }
  addSBCATimer(id: string, timer: Props): void {
    this.#schedule([this.#patch(id, 'scba-timer', 'add', '', timer)]);
  }
  renameSBCATimer(id: string, name: string): void {
    this.#schedule([this.#patch(id, 'scba-timer', 'replace', '/name', name)]);
  }
  setSCBATimerTankVolume(id: string, volume: number): void {
    this.#schedule([this.#patch(id, 'scba-timer', 'replace', '/tankVolume', volume)]);
  }
  setSCBATimerTeam(id: string, teamId: string): void {
    this.#schedule([this.#patch(id, 'scba-timer', 'add', '/teamId', teamId)]);
  }
  getSCBATimers(teamId?: string): DocumentObject[] {
    const all = this.#ofType('scba-timer');
    return teamId === undefined ? all : all.filter((t) => t.properties?.teamId === teamId);
  }
  addSCBATeam(id: string, team: Props): void {
    this.#schedule([this.#patch(id, 'scba-team', 'add', '', team)]);
  }
  setSCBATeamProperties(id: string, team: { name?: string; deletedAt?: string; order?: number }) {
    this.#schedule(this.#members(id, 'scba-team', team, ['name', 'deletedAt', 'order']));
  }
  getSCBATeams(): DocumentObject[] {
    return this.#ofType('scba-team')
      .filter((t) => t.properties?.deletedAt === undefined || t.properties?.deletedAt === null)
      .sort(byOrderThenId);
  }

  // Settings.
  getMapSettings(): DocumentObject | undefined {
    return this.#ofType('mapsettings')[0];
  }
  /**
   * The one write of a mission's map settings. On a mission that has settings it
   * writes each given member that differs from the stored one (and removes the named
   * ones), never the whole object, so a caller's stale copy cannot undo a rename, an
   * end or an archiving made meanwhile. Without settings it adds the whole body on
   * the document id.
   */
  setMapSettings(members: Props, removals: readonly string[] = []): void {
    const settings = this.getMapSettings();
    if (!settings) {
      this.#schedule([this.#patch(this.documentId, 'mapsettings', 'add', '', members)]);
      return;
    }
    const stored = (settings.properties ?? {}) as Props;
    const patches: ObjectPatch[] = [];
    for (const [name, value] of Object.entries(members)) {
      if (value === undefined) continue;
      if (JSON.stringify(stored[name]) === JSON.stringify(value)) continue;
      patches.push(this.#patch(settings.id, 'mapsettings', 'add', `/${name}`, value));
    }
    for (const name of removals)
      if (stored[name] !== undefined)
        patches.push(this.#patch(settings.id, 'mapsettings', 'remove', `/${name}`, null));
    this.#schedule(patches);
  }

  // The mission list.
  async getDocumentList(): Promise<DocumentListEntry[]> {
    const feed = this.#options.feed?.();
    if (!feed) return [];
    const entries = await feed.queryAllMapsettings();
    return entries
      .filter((e) => e.fullState && e.fullState['name'] !== undefined)
      .map((e) => ({
        id: e.documentId,
        type: 'mapsettings' as const,
        properties: {
          document_id: e.documentId,
          bounds: { north: 0, south: 0, east: 0, west: 0 } as const,
          name: e.fullState!['name'],
          description: e.fullState!['description'],
          start_at: e.fullState!['start_at'],
          labels: e.fullState!['labels']
        }
      }));
  }

  // Sharing.
  async getShareUrl(): Promise<string> {
    const { link_token } = await this.#api.createShareLink(this.documentId, ['read']);
    const origin = this.#options.appOrigin?.() ?? globalThis.location?.origin ?? '';
    return `${origin}${joinPath(link_token)}`;
  }
  async getDocumentAccess(): Promise<unknown> {
    if (this.#demo())
      return {
        tenant: { tenant_id: '', display_name: '' },
        grants: [],
        tenant_grants: [],
        starred_tenants: []
      };
    return this.#api.getDocumentAccess(this.documentId);
  }
  updateDocumentUserScopes(userId: string, scopes: string[]): Promise<void> {
    return this.#api.updateDocumentUserScopes(this.documentId, userId, scopes);
  }
  updateDocumentTenantScope(tenantId: string, scope: 'none' | 'read' | 'write'): Promise<void> {
    return this.#api.updateDocumentTenantScope(this.documentId, tenantId, scope);
  }
  listShareCandidates(tenantId: string): Promise<unknown[]> {
    return this.#api.listShareCandidates(tenantId);
  }
  starTenant(tenantId: string, otherTenantId: string): Promise<void> {
    return this.#api.starTenant(tenantId, otherTenantId);
  }
  unstarTenant(tenantId: string, otherTenantId: string): Promise<void> {
    return this.#api.unstarTenant(tenantId, otherTenantId);
  }
  async getDataSharing(): Promise<unknown> {
    if (this.#demo()) return undefined;
    return this.#api.getDocumentDataSharing(this.documentId);
  }
  answerDataSharing(answer: { share_gps: boolean }): Promise<void> {
    return this.#api.answerDocumentDataSharing(this.documentId, answer);
  }

  // Caption suggestions: one state per model, made on first use.
  #captionState(): CaptionState {
    this.#captions ??= new CaptionState(this.#api, { demo: this.#demo });
    return this.#captions;
  }
  #captionSuggestions(type: string): readonly string[] {
    return this.#captionState().baseList(type);
  }
  refreshCaptionSuggestions(): Promise<void> {
    return this.#captionState().refresh();
  }
  isCaptionListManaged(type: string): boolean {
    return this.#captionState().isManaged(type);
  }
  trackObjectName(objectType: string, caption: string): Promise<void> {
    return this.#captionState().track(objectType, caption);
  }
  deleteObjectName(objectType: string, caption: string): Promise<void> {
    return this.#captionState().delete(objectType, caption);
  }
}

/**
 * The model of one opened mission. The open-time migrations run in the background
 * once the first download has completed, and only while the mission may be written.
 */
export function createMissionModel(
  api: ModelApi,
  document: ModelDocument,
  options: MissionModelOptions = {}
): MissionModel {
  const model = new MissionModel(api, document, options);
  const whenSynced = options.whenSynced;
  if (whenSynced) {
    const readOnly = options.readOnly ?? (() => false);
    void runOpenTimeMigrations(document, {
      readOnly,
      synced: async () => {
        await whenSynced();
        return true;
      }
    }).catch((error: unknown) => console.error('[MissionModel] migrations failed:', error));
  }
  return model;
}
