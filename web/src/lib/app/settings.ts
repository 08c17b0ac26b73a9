import type { Settings } from './settings-types';

export type { Settings } from './settings-types';

/** The deployment's settings, filled in at build time. */
export const settings: Settings = __QUORBEL_SETTINGS__;

/** The build's commit id, seven hexadecimal digits. */
export const BUILD_COMMIT: string = __QUORBEL_BUILD_COMMIT__;

/** Whether this is a test build (test seams compiled in). */
export const TEST_SEAMS: boolean = __QUORBEL_TEST_SEAMS__;
