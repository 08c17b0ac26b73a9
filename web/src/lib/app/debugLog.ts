// Debug lines of named modules, written only for the modules named at build time.

/** Modules whose debug lines are written; empty in this build. */
export const DEBUG_MODULES: ReadonlySet<string> = new Set<string>();

export function debugLog(module: string, ...values: unknown[]): void {
  if (DEBUG_MODULES.has(module)) console.log(`[${module}]`, ...values);
}

export function debugError(module: string, ...values: unknown[]): void {
  if (DEBUG_MODULES.has(module)) console.error(`[${module}]`, ...values);
}
