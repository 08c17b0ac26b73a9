// The tenant page's own state: its TenantInfo and the three lists of people and
// devices, refreshed every 5000 ms; a change of tenant starts over, and answers that
// belong to the tenant left behind are dropped.
import { untrack } from 'svelte';
import type { AdminApi } from './adminApi';
import { listOf, type AdminDevice, type AdminUser, type SharedUserInvite } from './people';
import { adminStore } from './store.svelte';

export interface TenantInfo {
  tenant_id: string;
  display_name?: string;
  country: string;
  locale?: string;
  bounds_set: boolean;
  bounds?: unknown;
}

export const REFRESH_MS = 5000;

export interface Timers {
  every(ms: number, run: () => void): () => void;
}

const realTimers: Timers = {
  every(ms, run) {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  }
};

/** The old list when the new one holds the same, so that a quiet refresh draws nothing. */
export function unchanged<T>(old: T[], fresh: T[]): T[] {
  return JSON.stringify(old) === JSON.stringify(fresh) ? old : fresh;
}

export class TenantPage {
  tenantId: string | undefined = $state(undefined);
  info: TenantInfo | undefined = $state(undefined);
  // Replaced whole, never changed in place: no deep proxies over hundreds of rows.
  users: AdminUser[] = $state.raw([]);
  devices: AdminDevice[] = $state.raw([]);
  invites: SharedUserInvite[] = $state.raw([]);
  loading = $state(true);
  /** The default country of the page's phone fields. */
  country = $derived(this.info?.country || 'NO');
  #generation = 0;

  constructor(
    readonly api: AdminApi,
    readonly timers: Timers = realTimers
  ) {}

  /**
   * Opens the page for a tenant; the returned function stops its timer. Called from an
   * effect, it must not make that effect depend on the state it sets and reads here, or
   * the effect runs again at once and every request goes out twice.
   */
  open(tenantId: string): () => void {
    return untrack(() => this.#open(tenantId));
  }

  #open(tenantId: string): () => void {
    const generation = ++this.#generation;
    adminStore.selectedTenantId = tenantId;
    this.tenantId = tenantId;
    this.info = undefined;
    this.loading = true;
    void Promise.allSettled([this.refresh(), this.fetchInfo()]).then(() => {
      if (generation === this.#generation) this.loading = false;
    });
    return this.timers.every(REFRESH_MS, () => void this.refresh());
  }

  #current(tenantId: string | undefined): boolean {
    return tenantId !== undefined && tenantId === this.tenantId;
  }

  /** The three lists at once; one rejection changes none. */
  async refresh(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    const query = `?tenant_id=${encodeURIComponent(tenantId)}`;
    try {
      const [devices, invites, users] = await Promise.all([
        this.api.get(`/devices${query}`),
        this.api.get(`/shared-user-invites${query}`),
        this.api.get(`/users${query}`)
      ]);
      if (!this.#current(tenantId)) return;
      this.devices = unchanged(this.devices, listOf(devices, 'devices'));
      this.invites = unchanged(this.invites, listOf(invites, 'invites'));
      this.users = unchanged(this.users, listOf(users, 'users'));
    } catch (error) {
      console.warn('[dashboard] refreshing the lists failed:', error);
    }
  }

  async refreshUsers(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    try {
      const answer = await this.api.get(`/users?tenant_id=${encodeURIComponent(tenantId)}`);
      if (this.#current(tenantId)) this.users = unchanged(this.users, listOf(answer, 'users'));
    } catch (error) {
      console.warn('[dashboard] reading the users failed:', error);
    }
  }

  async refreshInvites(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    try {
      const answer = await this.api.get(
        `/shared-user-invites?tenant_id=${encodeURIComponent(tenantId)}`
      );
      if (this.#current(tenantId))
        this.invites = unchanged(this.invites, listOf(answer, 'invites'));
    } catch (error) {
      console.warn('[dashboard] reading the invitations failed:', error);
    }
  }

  async fetchInfo(): Promise<void> {
    const tenantId = this.tenantId;
    if (tenantId === undefined) return;
    try {
      const answer = await this.api.get(`/tenants/${encodeURIComponent(tenantId)}`);
      if (!this.#current(tenantId)) return;
      if (answer._status !== 200) {
        console.warn('[dashboard] fetchTenantInfo failed', answer);
        this.info = undefined;
        return;
      }
      this.info = {
        ...answer,
        tenant_id: String(answer.tenant_id ?? tenantId),
        country: typeof answer.country === 'string' && answer.country ? answer.country : 'NO',
        bounds_set: answer.bounds_set === true
      };
    } catch (error) {
      if (this.#current(tenantId)) console.warn('[dashboard] fetchTenantInfo failed', error);
    }
  }

  dropUser(userId: string): void {
    this.users = this.users.filter((u) => u.user_id !== userId);
  }

  dropDevice(deviceId: string): void {
    this.devices = this.devices.filter((d) => d.device_id !== deviceId);
  }
}
