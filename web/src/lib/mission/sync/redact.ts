// Share-link tokens: the "/join/" path that carries one, and never a log line that shows it.

const TOKEN_MEMBERS = new Set(['link_token', 'linkToken', 'token']);
const JOIN_PATH = /(\/join\/)[^\s/?#"']+/g;

/**
 * The path of a share link: the token as one path segment, every character outside
 * the unreserved ones escaped (quotes and brackets too), so that the route reads back
 * the token as given and the redaction below covers all of it.
 */
export const joinPath = (token: string): string =>
  `/join/${encodeURIComponent(token).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)}`;

/** The text with every share-link token in a "/join/" path replaced. */
export const redactText = (text: string): string => text.replace(JOIN_PATH, '$1[redacted]');

/** A copy of the value with share-link tokens replaced, for logging. */
export function redactShareTokens(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return redactText(value);
  if (value === null || typeof value !== 'object' || depth > 8) return value;
  if (Array.isArray(value)) return value.map((v) => redactShareTokens(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] =
      TOKEN_MEMBERS.has(k) && typeof v === 'string'
        ? '[redacted]'
        : redactShareTokens(v, depth + 1);
  }
  return out;
}
