// The mission list's page state: the feed's entries as list items, the tenant's name
// and language, guest devices told apart, and "mapsettings" changes written straight
// to the backend with the feed's overlay showing them at once.
import { logRequestFailure } from '#lib/requests/leaving';
import { v4 as uuidv4 } from 'uuid';
import { isDemoMode } from '../../app/apiOrigin';
import { adoptTenantCountry } from '../../app/Market';
import { applyTenantFlags, startTenantFlagRefresh } from '../../app/tenantFlags.svelte';
import {
  NetworkError,
  PageReturnCut,
  RequestDeadlineExceeded,
  ServerError
} from '../../requests/errors';
import type { MapsettingsFeed, MapsettingsFeedEntry } from '../sync/mapsettingsFeed';
import { LoginUnknownError, type MissionApi, type TenantInfo } from '../sync/missionApi';
import type { ObjectPatch } from '../model/objects';

export const GUEST_WRITE_REFUSED = 'Cannot update mapsettings in guest mode';

export interface DocumentListItem {
  id: string;
  document_id: string;
  tenant_id: '';
  start_at: string;
  created_by: 0;
  labels: string[];
  name: string;
  description?: string;
  kind?: string;
  end_at?: string;
  status?: string;
  scope?: string;
  mapsettings_id?: string;
  owner_tenant_name?: string;
}

/** A listed mission: the document id and, when known, its settings object's id. */
export interface ListedMission {
  id: string;
  mapsettings_id?: string;
}

export interface MetadataUpdate {
  name?: string;
  description?: string;
  kind?: string;
  startAt?: string;
  reopen?: boolean;
}

export type DocumentsApi = Pick<MissionApi, 'getTenantInfo' | 'postChanges'>;

export interface DocumentsStateOptions {
  feed: () => MapsettingsFeed | undefined;
  demo?: () => boolean;
  applyTenantCountry?: (country: string) => Promise<void> | void;
  setTenantFlags?: (flags: readonly string[]) => Promise<void> | void;
  startFlagRefresh?: (refresh: () => Promise<readonly string[] | undefined>) => void;
}

/** Failures that leave the list to what the feed has stored. */
const isUnavailable = (error: unknown) =>
  error instanceof NetworkError ||
  error instanceof RequestDeadlineExceeded ||
  error instanceof PageReturnCut ||
  error instanceof ServerError;

export function listItemOf(entry: MapsettingsFeedEntry): DocumentListItem {
  const s = entry.fullState as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
  const item: DocumentListItem = {
    id: entry.documentId,
    document_id: entry.documentId,
    tenant_id: '',
    start_at: text(s['start_at']) ?? '',
    created_by: 0,
    labels: Array.isArray(s['labels']) ? (s['labels'] as unknown[]).map(String) : [],
    name: text(s['name']) ?? entry.documentId
  };
  const description = text(s['description']);
  if (description !== undefined) item.description = description;
  const kind = text(s['kind']);
  if (kind !== undefined) item.kind = kind;
  const endAt = text(s['end_at']);
  if (endAt !== undefined) item.end_at = endAt;
  const status = text(s['status']);
  if (status !== undefined) item.status = status;
  if (entry.scope !== undefined) item.scope = entry.scope;
  if (entry.mapsettingsId !== undefined) item.mapsettings_id = entry.mapsettingsId;
  if (entry.ownerTenantName !== undefined) item.owner_tenant_name = entry.ownerTenantName;
  return item;
}

export class DocumentsState {
  // Replaced whole on every read, never changed in place: not proxied item by item.
  list = $state.raw<DocumentListItem[]>([]);
  loading = $state(false);
  error = $state<string | undefined>(undefined);
  isGuestMode = $state(false);
  isInitialized = $state(false);
  tenantLocale = $state<string | undefined>(undefined);
  tenantName = $state<string | undefined>(undefined);
  /** The clock was refused by the backend during the initialisation. */
  clockSkew = $state(false);
  /** The backend does not know the device's login: it has to sign in again. */
  loginUnknown = $state(false);
  #identityApplied = false;
  #askingServer = false;
  #api: DocumentsApi | undefined;
  #unsubscribe: (() => void) | undefined;
  readonly #options: DocumentsStateOptions;

  constructor(options: DocumentsStateOptions) {
    this.#options = options;
  }

  /** What the initialisation waits on now: the server's answer, or the browser's storage. */
  get waitingOn(): 'backend' | 'storage' {
    return this.#askingServer ? 'backend' : 'storage';
  }

  async #applyIdentity(info: TenantInfo): Promise<void> {
    this.tenantLocale = info.locale;
    this.tenantName = info.display_name;
    this.#identityApplied = true;
    if (info.country) await (this.#options.applyTenantCountry ?? adoptTenantCountry)(info.country);
  }

  /**
   * Reads the tenant and subscribes to the feed. Failures go to `error`; a clock the
   * backend refused is thrown as well, so the layout can show its notice.
   */
  async initialize(api: DocumentsApi): Promise<void> {
    if (this.isInitialized) {
      console.log('[DocumentsState] Already initialized, skipping');
      return;
    }
    this.#api = api;
    this.loading = true;
    this.error = undefined;
    this.clockSkew = false;
    this.loginUnknown = false;
    try {
      if ((this.#options.demo ?? isDemoMode)()) {
        console.log('[DocumentsState] Demo mode detected, skipping tenant info check');
        this.isGuestMode = false;
        this.isInitialized = true;
        this.list = [];
        return;
      }
      let info: TenantInfo | undefined;
      this.#askingServer = true;
      try {
        info = await api.getTenantInfo();
      } catch (error) {
        if (!isUnavailable(error)) throw error;
        console.warn('[DocumentsState] Tenant info unavailable, using cache:', error);
      } finally {
        this.#askingServer = false;
      }
      if (info?.forbidden) {
        console.log('[DocumentsState] Guest mode detected (forbidden from tenant endpoint)');
        this.isGuestMode = true;
        this.isInitialized = true;
        this.list = [];
        return;
      }
      if (info) {
        if (!info.tenant_id) throw new Error('Invalid tenant info response');
        await this.#applyIdentity(info);
        await (this.#options.setTenantFlags ?? applyTenantFlags)(info.flags ?? []);
      }
      (this.#options.startFlagRefresh ?? startTenantFlagRefresh)(async () => {
        const again = await api.getTenantInfo();
        if (again.forbidden) return undefined;
        if (!this.#identityApplied) await this.#applyIdentity(again);
        return again.flags ?? [];
      });
      this.#unsubscribe?.();
      this.#unsubscribe = this.#options.feed()?.onChange((event) => {
        console.log(
          '[DocumentsState] Feed changed:',
          event.changedDocumentIds.length,
          event.source
        );
        void this.updateList();
      });
      await this.updateList();
      this.isInitialized = true;
    } catch (error) {
      logRequestFailure('Failed to initialize documents:', error);
      this.error = error instanceof Error ? error.message : 'Unknown error';
      this.loginUnknown = error instanceof LoginUnknownError;
      if (error instanceof Error && error.name === 'ClockSkewError') {
        this.clockSkew = true;
        throw error;
      }
    } finally {
      this.loading = false;
    }
  }

  /**
   * Reads the tenant again (its name and language), for a navigation of a page that was
   * initialised before; a failure keeps what was read before.
   */
  async refreshTenant(): Promise<void> {
    const api = this.#api;
    if (!api || !this.isInitialized || this.isGuestMode) return;
    try {
      const info = await api.getTenantInfo();
      if (info.forbidden) return;
      if (info.locale) this.tenantLocale = info.locale;
      if (info.display_name) this.tenantName = info.display_name;
    } catch (error) {
      // Offline or the backend failing: what was read before holds, quietly.
      if (isUnavailable(error)) console.warn('[DocumentsState] Tenant not read again:', error);
      else logRequestFailure('[DocumentsState] Reading the tenant again failed:', error);
    }
  }

  async updateList(): Promise<void> {
    const feed = this.#options.feed();
    const entries = feed ? await feed.queryAllMapsettings() : [];
    console.log('[DocumentsState] updateList called, total documents:', entries.length);
    this.list = entries
      .filter((e) => e.fullState && e.fullState['name'] !== undefined)
      .map(listItemOf);
    console.log('[DocumentsState] this.list is now:', this.list.length);
  }

  createMission(documentId: string, body: Record<string, unknown>): Promise<void> {
    return this.postMapsettingsPatches(documentId, [
      { object_id: documentId, object_type: 'mapsettings', op: 'add', path: '', value: body }
    ]);
  }

  updateMetadata(mission: ListedMission, update: MetadataUpdate): Promise<void> {
    return this.patchMapsettings(
      mission,
      {
        name: update.name,
        description: update.description,
        kind: update.kind,
        start_at: update.startAt
      },
      update.reopen ? ['end_at'] : []
    );
  }

  setMissionEnd(mission: ListedMission, endAt: string | undefined): Promise<void> {
    return endAt === undefined
      ? this.patchMapsettings(mission, {}, ['end_at'])
      : this.patchMapsettings(mission, { end_at: endAt });
  }

  setMissionStatus(mission: ListedMission, status: 'active' | 'archived'): Promise<void> {
    return this.patchMapsettings(mission, { status });
  }

  patchMapsettings(
    mission: ListedMission,
    set: Record<string, unknown>,
    remove: readonly string[] = []
  ): Promise<void> {
    const objectId = mission.mapsettings_id || mission.id;
    const patches: ObjectPatch[] = [];
    for (const [name, value] of Object.entries(set))
      if (value !== undefined)
        patches.push({
          object_id: objectId,
          object_type: 'mapsettings',
          op: 'add',
          path: `/${name}`,
          value
        });
    for (const name of remove)
      patches.push({
        object_id: objectId,
        object_type: 'mapsettings',
        op: 'remove',
        path: `/${name}`,
        value: null
      });
    return this.postMapsettingsPatches(mission.id, patches);
  }

  async postMapsettingsPatches(documentId: string, patches: ObjectPatch[]): Promise<void> {
    if (this.isGuestMode) throw new Error(GUEST_WRITE_REFUSED);
    const api = this.#api;
    if (!api) throw new Error('The mission list is not initialised');
    const requestId = uuidv4();
    const feed = this.#options.feed();
    if (feed?.running) await feed.handleLocalChange(documentId, patches, requestId, 'direct');
    try {
      await api.postChanges({
        document_id: documentId,
        changes: [{ request_id: requestId, patches }]
      });
    } catch (error) {
      if (feed?.running) await feed.discardLocalChange(documentId, requestId);
      throw error;
    }
    if (feed?.running) await feed.confirmLocalChange(documentId, requestId);
  }
}
