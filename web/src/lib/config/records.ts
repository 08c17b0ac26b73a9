// Getters and setters of the configuration records. Getters never fail (a missing
// record or a failed read gives the default); setters pass failures to the caller.
import {
  CONFIG_STORE,
  type ConfigDatabase,
  configDatabase,
  type DocumentPreferences,
  PREFERENCES_STORE
} from './database';
import { DEVICE_RECORD_ID, type DeviceRecord } from './deviceRecord';

type Locale = 'en' | 'nb' | 'da';

export interface EnrollmentStateRecord {
  tenantCode?: string;
  tenantName?: string;
  ownership?: string;
  deviceName?: string;
  autoApprove?: boolean;
  flow?: string;
  inviteId?: string;
  inviteCode?: string;
  inviteDeviceName?: string;
  smsAvailable?: boolean;
  status?: string;
  next?: string;
  savedAt?: number;
}

export interface DemoSessionPrefs {
  email: string;
  marketingConsent: boolean;
  savedAt: number;
}

async function readMember<T>(
  db: ConfigDatabase,
  id: string,
  member: string
): Promise<T | undefined> {
  try {
    const record = await db.read<Record<string, unknown>>(CONFIG_STORE, id);
    return record?.[member] as T | undefined;
  } catch {
    return undefined;
  }
}

async function readRecord<T>(db: ConfigDatabase, id: string): Promise<T | undefined> {
  try {
    return await db.read<T>(CONFIG_STORE, id);
  } catch {
    return undefined;
  }
}

const put = (db: ConfigDatabase, record: { id: string; [member: string]: unknown }) =>
  db.write(CONFIG_STORE, record);

/** The saved device record as stored, or nothing (no record, or the read failed). */
export function readDeviceRecord(db: ConfigDatabase = configDatabase) {
  return readRecord<DeviceRecord>(db, DEVICE_RECORD_ID);
}

export async function saveEnrollmentState(
  state: Omit<EnrollmentStateRecord, 'savedAt'>,
  db: ConfigDatabase = configDatabase
): Promise<void> {
  await put(db, { ...state, id: 'enrollment-state', savedAt: Date.now() });
}
export async function loadEnrollmentState(
  db: ConfigDatabase = configDatabase
): Promise<EnrollmentStateRecord | undefined> {
  const record = await readRecord<EnrollmentStateRecord & { id?: string }>(db, 'enrollment-state');
  if (!record) return undefined;
  const { id: _id, ...state } = record;
  return state;
}
export const clearEnrollmentState = (db: ConfigDatabase = configDatabase) =>
  db.remove(CONFIG_STORE, 'enrollment-state');

/** Sets --sv-margin-top and --sv-margin-bottom on the root element. */
export function applyGlobalMargins(top: number, bottom: number): void {
  if (typeof document === 'undefined') return;
  const style = document.documentElement.style;
  style.setProperty('--sv-margin-top', `${top}px`);
  style.setProperty('--sv-margin-bottom', `${bottom}px`);
}
export async function setGlobalMargins(
  top: number,
  bottom: number,
  db: ConfigDatabase = configDatabase
): Promise<void> {
  await put(db, {
    id: 'global-margins',
    marginTop: top,
    marginBottom: bottom,
    savedAt: Date.now()
  });
  applyGlobalMargins(top, bottom);
}
export async function getGlobalMargins(
  db: ConfigDatabase = configDatabase
): Promise<{ marginTop: number; marginBottom: number }> {
  try {
    const r = await db.read<{ marginTop?: number; marginBottom?: number }>(
      CONFIG_STORE,
      'global-margins'
    );
    return { marginTop: r?.marginTop ?? 0, marginBottom: r?.marginBottom ?? 0 };
  } catch (error) {
    console.error('[Config] Failed to get global margins:', error);
    return { marginTop: 0, marginBottom: 0 };
  }
}

export const setIconSize = (size: number, db: ConfigDatabase = configDatabase) =>
  put(db, { id: 'icon-size', size });
export const getIconSize = (db: ConfigDatabase = configDatabase) =>
  readMember<number>(db, 'icon-size', 'size');

export const setTenantLocale = (locale: Locale, db: ConfigDatabase = configDatabase) =>
  put(db, { id: 'tenant-locale', locale });
export const getTenantLocale = (db: ConfigDatabase = configDatabase) =>
  readMember<string>(db, 'tenant-locale', 'locale');

export const setTenantCountry = (country: string, db: ConfigDatabase = configDatabase) =>
  put(db, { id: 'tenant-country', country });
export const getTenantCountry = (db: ConfigDatabase = configDatabase) =>
  readMember<string>(db, 'tenant-country', 'country');

export const setTenantFlags = (flags: string[], db: ConfigDatabase = configDatabase) =>
  put(db, { id: 'tenant-flags', flags: [...flags] });
export const getTenantFlags = (db: ConfigDatabase = configDatabase) =>
  readMember<string[]>(db, 'tenant-flags', 'flags');

export const setLocaleOverride = (locale: Locale, db: ConfigDatabase = configDatabase) =>
  put(db, { id: 'locale-override', locale });
export const getLocaleOverride = (db: ConfigDatabase = configDatabase) =>
  readMember<string>(db, 'locale-override', 'locale');
export async function clearLocaleOverride(db: ConfigDatabase = configDatabase): Promise<void> {
  try {
    await db.remove(CONFIG_STORE, 'locale-override');
  } catch {
    // clearing the override never fails the caller
  }
}

export const setDemoSessionPrefs = (
  email: string,
  marketingConsent: boolean,
  db: ConfigDatabase = configDatabase
) => put(db, { id: 'demo-session-prefs', email, marketingConsent, savedAt: Date.now() });
export async function getDemoSessionPrefs(
  db: ConfigDatabase = configDatabase
): Promise<DemoSessionPrefs | undefined> {
  const r = await readRecord<DemoSessionPrefs & { id?: string }>(db, 'demo-session-prefs');
  if (!r) return undefined;
  return { email: r.email, marketingConsent: r.marketingConsent, savedAt: r.savedAt };
}

export const markDemoTutorialSeen = (db: ConfigDatabase = configDatabase) =>
  put(db, { id: 'demo-tutorial-seen', seenAt: Date.now() });
export async function hasSeenDemoTutorial(db: ConfigDatabase = configDatabase): Promise<boolean> {
  return (await readRecord(db, 'demo-tutorial-seen')) !== undefined;
}

type PreferenceMember = Exclude<keyof DocumentPreferences, 'documentId'>;

async function getPreference<K extends PreferenceMember>(
  db: ConfigDatabase,
  documentId: string,
  member: K,
  what: string
): Promise<DocumentPreferences[K] | undefined> {
  try {
    const r = await db.read<DocumentPreferences>(PREFERENCES_STORE, documentId);
    return r?.[member];
  } catch (error) {
    console.error(`[Config] Failed to get ${what}:`, error);
    return undefined;
  }
}

async function setPreference<K extends PreferenceMember>(
  db: ConfigDatabase,
  documentId: string,
  member: K,
  value: DocumentPreferences[K],
  what: string
): Promise<void> {
  try {
    await db.update<DocumentPreferences>(PREFERENCES_STORE, documentId, (old) => ({
      ...(old ?? { documentId }),
      [member]: value
    }));
  } catch (error) {
    console.error(`[Config] Failed to set ${what}:`, error);
  }
}

export const getSelectedScbaTeam = (documentId: string, db: ConfigDatabase = configDatabase) =>
  getPreference(db, documentId, 'selectedScbaTeamId', 'selected SCBA team');
export const setSelectedScbaTeam = (
  documentId: string,
  teamId: string,
  db: ConfigDatabase = configDatabase
) => setPreference(db, documentId, 'selectedScbaTeamId', teamId, 'selected SCBA team');

export const getDefaultTankVolume = (documentId: string, db: ConfigDatabase = configDatabase) =>
  getPreference(db, documentId, 'defaultTankVolume', 'default tank volume');
export const setDefaultTankVolume = (
  documentId: string,
  litres: number,
  db: ConfigDatabase = configDatabase
) => setPreference(db, documentId, 'defaultTankVolume', litres, 'default tank volume');

export const getSelectedFloorplan = (documentId: string, db: ConfigDatabase = configDatabase) =>
  getPreference(db, documentId, 'selectedFloorplanCanvasId', 'selected floorplan');
export const setSelectedFloorplan = (
  documentId: string,
  canvasId: string,
  db: ConfigDatabase = configDatabase
) => setPreference(db, documentId, 'selectedFloorplanCanvasId', canvasId, 'selected floorplan');
