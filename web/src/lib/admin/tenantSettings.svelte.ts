// The tenant page's settings, sharing partners, trackers and agreement state: loaded
// once per opening and change of tenant; answers for a tenant left behind are dropped.
import type { MapBounds } from '../maps/bounds';
import { seg, type AdminAnswer, type AdminApi } from './adminApi';

export const TENANT_LOCALES = [
  { code: 'nb', name: 'Norsk' },
  { code: 'en', name: 'English' },
  { code: 'da', name: 'Dansk' }
] as const;

/** The fixed name of a tenant's language: "Norsk" without one, the code when unknown. */
export function localeName(code: string | undefined): string {
  if (!code) return 'Norsk';
  return TENANT_LOCALES.find((l) => l.code === code)?.name ?? code;
}

export interface StarredTenant {
  tenant_id: string;
  display_name: string;
}

export interface ShareCandidate extends StarredTenant {
  starred: boolean;
}

export interface AgreementState {
  status?: string;
  can_sign?: boolean;
  can_view?: boolean;
  signed_at?: string;
  signed_by_name?: string;
  uploaded?: boolean;
}

/** The candidates the picker offers for a search. */
export function offeredCandidates(candidates: ShareCandidate[], search: string): ShareCandidate[] {
  const needle = search.trim().toLowerCase();
  return candidates.filter(
    (c) =>
      !c.starred &&
      (needle === '' ||
        String(c.display_name ?? '')
          .toLowerCase()
          .includes(needle))
  );
}

/** Which agreement block the page shows. */
export function agreementBlock(a: AgreementState | undefined): 'sign' | 'signed' | undefined {
  if (a?.status === 'pending' && a.can_sign === true) return 'sign';
  if (a?.status === 'signed') return 'signed';
  return undefined;
}

const listOf = <T>(answer: AdminAnswer, key: string): T[] =>
  Array.isArray(answer[key]) ? (answer[key] as T[]) : [];

/** The failure of an answer that is not 200: its `error` text, or the given one. */
function failure(answer: AdminAnswer, fallback: string): Error {
  return new Error(typeof answer.error === 'string' && answer.error ? answer.error : fallback);
}

export class TenantSettings {
  tenantId: string | undefined = $state(undefined);
  starred: StarredTenant[] = $state.raw([]);
  starredLoading = $state(true);
  removingId: string | undefined = $state(undefined);
  pickerOpen = $state(false);
  search = $state('');
  candidates: ShareCandidate[] = $state.raw([]);
  candidatesLoading = $state(false);
  addingId: string | undefined = $state(undefined);
  trackerCount = $state(0);
  agreement: AgreementState | undefined = $state(undefined);
  localeBusy = $state(false);

  constructor(readonly api: AdminApi) {}

  #path(tenantId: string, rest = ''): string {
    return `/tenants/${seg(tenantId)}${rest}`;
  }

  #current(tenantId: string): boolean {
    return tenantId === this.tenantId;
  }

  open(tenantId: string): void {
    this.tenantId = tenantId;
    this.starred = [];
    this.starredLoading = true;
    this.agreement = undefined;
    this.trackerCount = 0;
    void this.loadStarred().finally(() => {
      if (this.#current(tenantId)) this.starredLoading = false;
    });
    void this.loadTrackers();
    void this.loadAgreement();
  }

  async loadStarred(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    try {
      const answer = await this.api.get(this.#path(tenantId, '/starred'));
      if (this.#current(tenantId)) this.starred = listOf(answer, 'tenants');
    } catch (error) {
      console.warn('[dashboard] fetchStarredTenants failed', error);
    }
  }

  async loadTrackers(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    try {
      const answer = await this.api.get(this.#path(tenantId, '/gps-trackers'));
      if (this.#current(tenantId)) this.trackerCount = listOf(answer, 'trackers').length;
    } catch (error) {
      console.warn('[dashboard] fetchGpsTrackerCount failed', error);
    }
  }

  async loadAgreement(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    try {
      const answer = await this.api.get(this.#path(tenantId, '/agreement'));
      if (answer._status === 200 && this.#current(tenantId))
        this.agreement = answer as AgreementState;
    } catch (error) {
      console.warn('[agreement] status failed', error);
    }
  }

  /** Saves the tenant's language; true once the backend took it. */
  async submitLocale(locale: string): Promise<boolean> {
    const tenantId = this.tenantId;
    if (tenantId === undefined || this.localeBusy) return false;
    this.localeBusy = true;
    try {
      const answer = await this.api.patch(this.#path(tenantId, '/locale'), { locale });
      if (answer._status !== 200) throw failure(answer, 'Save failed');
      return true;
    } catch (error) {
      console.warn('[dashboard] submitLocale failed', error);
      return false;
    } finally {
      this.localeBusy = false;
    }
  }

  /** Saves the tenant's area; fails with the answer's text so that the editor shows it. */
  async saveBounds(bounds: MapBounds): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) throw new Error('Save failed');
    const answer = await this.api.patch(this.#path(tenantId, '/bounds'), bounds);
    if (answer._status !== 200) throw failure(answer, 'Save failed');
  }

  async remove(starredId: string): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined || this.removingId !== undefined) return;
    this.removingId = starredId;
    try {
      const answer = await this.api.del(this.#path(tenantId, `/starred/${seg(starredId)}`));
      if (answer._status !== 200) throw failure(answer, 'Could not remove organization');
      if (this.#current(tenantId))
        this.starred = this.starred.filter((s) => s.tenant_id !== starredId);
    } catch (error) {
      console.warn('[dashboard] removing a starred organization failed', error);
    } finally {
      this.removingId = undefined;
    }
  }

  async openPicker(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    this.pickerOpen = true;
    this.search = '';
    this.candidates = [];
    this.candidatesLoading = true;
    try {
      const answer = await this.api.get(this.#path(tenantId, '/share-candidates'));
      if (this.#current(tenantId) && this.pickerOpen) this.candidates = listOf(answer, 'tenants');
    } catch (error) {
      console.warn('[dashboard] share candidates fetch failed', error);
    } finally {
      this.candidatesLoading = false;
    }
  }

  closePicker(): void {
    this.pickerOpen = false;
    this.candidates = [];
    this.search = '';
  }

  async add(candidateId: string): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined || this.addingId !== undefined) return;
    this.addingId = candidateId;
    try {
      const answer = await this.api.post(this.#path(tenantId, '/starred'), {
        starred_tenant_id: candidateId
      });
      if (answer._status !== 200) throw failure(answer, 'Could not add organization');
      this.candidates = this.candidates.map((c) =>
        c.tenant_id === candidateId ? { ...c, starred: true } : c
      );
      await this.loadStarred();
    } catch (error) {
      console.warn('[dashboard] adding a starred organization failed', error);
    } finally {
      this.addingId = undefined;
    }
  }
}
