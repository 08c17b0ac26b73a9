// The details box of the workspace's error page, from the route error.

export interface ErrorDetails {
  status?: number;
  message?: string;
  endpoint?: string;
}

export function errorDetails(status: number, error: unknown): ErrorDetails {
  const e = (error && typeof error === 'object' ? error : {}) as Record<string, unknown>;
  const kind = typeof e['kind'] === 'string' ? e['kind'] : 'network';
  const code = typeof e['status'] === 'number' ? e['status'] : status;
  const text = (key: string) =>
    typeof e[key] === 'string' && e[key] !== '' ? (e[key] as string) : undefined;
  return {
    status: kind === 'http' && Number.isFinite(code) ? code : undefined,
    message: text('message'),
    endpoint: text('endpoint')
  };
}
