// The page-wide pieces of the mission pages: the sync controller over the page's
// MissionApi, the list feed and the list state, and the missions layout's load step.
import { logRequestFailure } from '#lib/requests/leaving';
import { isDemoMode } from '../../app/apiOrigin';
import { reportClientError } from '../../app/clientError';
import { configDatabaseExists } from '../../config/database';
import { readDeviceRecord } from '../../config/records';
import { ClockSkewError } from '../../requests/reachability';
import { pageStartStep, storageStep } from '../../ui/startScreen';
import { DocumentsState } from './documentsState.svelte';
import { mapsettingsFeed, startMapsettingsFeed } from '../sync/mapsettingsFeed';
import { pageMissionApi } from '../sync/missionApi';
import { defaultSyncController, type SyncController } from '../sync/syncController';

/** The page's sync controller, over the page's signed MissionApi. */
export const pageSyncController = (): SyncController => defaultSyncController(pageMissionApi());

let pageDocuments: DocumentsState | undefined;

/** The page's one list state. */
export function pageDocumentsState(): DocumentsState {
  pageDocuments ??= new DocumentsState({ feed: mapsettingsFeed });
  return pageDocuments;
}

/** Whether the device has a login with a credential and a tenant. */
export async function hasActivatedLogin(): Promise<boolean> {
  if (!(await configDatabaseExists())) return false;
  const record = await readDeviceRecord().catch(() => undefined);
  return Boolean(record?.credentialId && record?.tenantId);
}

export type LayoutStep = { redirect: string } | { documents: DocumentsState; clockSkew: boolean };

/** The missions layout's load step. */
export async function loadMissionsLayout(pathname: string): Promise<LayoutStep> {
  const demo = isDemoMode();
  if (demo && pathname === '/missions') return { redirect: '/' };
  if (!(await pageStartStep(hasActivatedLogin()))) return { redirect: '/enrollment/login' };
  const controller = pageSyncController();
  if (!demo)
    await pageStartStep(
      startMapsettingsFeed({
        api: pageMissionApi(),
        database: controller.store,
        revocations: controller.revocations,
        reportClientError
      })
    );
  const documents = pageDocumentsState();
  const clockSkew = await pageStartStep(initializeDocuments(documents, '[Missions Layout]'), () =>
    documents.waitingOn === 'backend' ? 'backend' : storageStep()
  );
  return { documents, clockSkew };
}

/** Initialises the list state once; answers whether the device clock was refused. */
export async function initializeDocuments(
  documents: DocumentsState,
  tag = '[Missions Layout]'
): Promise<boolean> {
  if (documents.isInitialized) {
    console.log(`${tag} documentsState already initialized, skipping`);
    return false;
  }
  console.log(`${tag} Starting documentsState initialization...`);
  try {
    await documents.initialize(pageMissionApi());
    if (documents.isInitialized) console.log(`${tag} documents initialized successfully`);
    return false;
  } catch (error) {
    logRequestFailure(`${tag} Failed to initialize documentsState:`, error);
    return error instanceof ClockSkewError;
  }
}
