// The state that the enrollment pages share, kept across reloads in "enrollment-state".
import { type ConfigDatabase, configDatabase } from '../config/database';
import {
  clearEnrollmentState,
  type EnrollmentStateRecord,
  loadEnrollmentState,
  saveEnrollmentState
} from '../config/records';
import { returnPathForKeyword } from '../app/returnKeywords';

export type EnrollmentFlow = 'tenant' | 'invite' | 'email' | 'feuer';

export class EnrollmentState {
  tenantCode = $state<string | undefined>();
  tenantName = $state<string | undefined>();
  ownership = $state<string | undefined>();
  deviceName = $state<string | undefined>();
  autoApprove = $state(false);
  adminNames = $state<string[]>([]);
  flow = $state<EnrollmentFlow>('tenant');
  inviteId = $state<string | undefined>();
  inviteCode = $state<string | undefined>();
  inviteDeviceName = $state<string | undefined>();
  smsAvailable = $state(false);
  status = $state<string | undefined>();
  next = $state<string | undefined>();

  /** Every member but adminNames, as saved. */
  toRecord(): Omit<EnrollmentStateRecord, 'savedAt'> {
    const r: Omit<EnrollmentStateRecord, 'savedAt'> = {
      autoApprove: this.autoApprove,
      flow: this.flow,
      smsAvailable: this.smsAvailable
    };
    const optional = {
      tenantCode: this.tenantCode,
      tenantName: this.tenantName,
      ownership: this.ownership,
      deviceName: this.deviceName,
      inviteId: this.inviteId,
      inviteCode: this.inviteCode,
      inviteDeviceName: this.inviteDeviceName,
      status: this.status,
      next: this.next
    };
    for (const [k, v] of Object.entries(optional))
      if (v !== undefined) Object.assign(r, { [k]: v });
    return r;
  }

  save(db?: ConfigDatabase): Promise<void> {
    return saveEnrollmentState(this.toRecord(), db);
  }

  async load(db?: ConfigDatabase): Promise<void> {
    const r = await loadEnrollmentState(db);
    if (!r) return;
    this.tenantCode = r.tenantCode;
    this.tenantName = r.tenantName;
    this.ownership = r.ownership;
    this.deviceName = r.deviceName;
    this.autoApprove = r.autoApprove ?? false;
    this.flow = (r.flow as EnrollmentFlow | undefined) ?? 'tenant';
    this.inviteId = r.inviteId;
    this.inviteCode = r.inviteCode;
    this.inviteDeviceName = r.inviteDeviceName;
    this.smsAvailable = r.smsAvailable ?? false;
    this.status = r.status;
    this.next = r.next;
  }

  /** Once the device is activated the codes that got it there go, in memory and saved. */
  async forgetCodes(db: ConfigDatabase = configDatabase): Promise<void> {
    this.tenantCode = undefined;
    this.inviteCode = undefined;
    const saved = await loadEnrollmentState(db);
    if (!saved || (saved.tenantCode === undefined && saved.inviteCode === undefined)) return;
    const { tenantCode: _t, inviteCode: _i, savedAt: _s, ...rest } = saved;
    await saveEnrollmentState(rest, db);
  }

  /** The return keyword's path, else "/missions"; the keyword is used up. */
  takeReturnTarget(): string {
    const path = returnPathForKeyword(this.next);
    this.next = undefined;
    return path ?? '/missions';
  }

  /** Where an e-mail sign-in goes on; the move replaces the history entry. */
  async finishEmailLogin(
    status: string,
    go: (path: string, options: { replaceState: boolean }) => Promise<void>,
    db?: ConfigDatabase
  ): Promise<void> {
    if (status !== 'approved') {
      await go('/enrollment/email-waiting', { replaceState: true });
      return;
    }
    const target = this.takeReturnTarget();
    await clearEnrollmentState(db);
    await go(target, { replaceState: true });
  }
}

/** The enrollment pages' one store. */
export const enrollmentStore = new EnrollmentState();
