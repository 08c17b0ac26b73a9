// The flags' artwork: one SVG file per country (ISO 3166-1 alpha-2), bundled as files of
// their own and fetched when shown, so that the lists do not carry them in the script.
const files = import.meta.glob<string>('/node_modules/flag-icons/flags/4x3/*.svg', {
  query: '?url&no-inline',
  import: 'default',
  eager: true
});

const byCountry = new Map<string, string>(
  Object.entries(files).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1, -4), url])
);

/** Codes of their own whose artwork is filed under the territory they belong to. */
const FILED_AS: Record<string, string> = { ac: 'sh-ac', ta: 'sh-ta' };

/** The address of a country's flag, or undefined when there is no artwork for it. */
export function flagUrl(iso: string): string | undefined {
  if (!/^[A-Za-z]{2}$/.test(iso)) return undefined;
  const code = iso.toLowerCase();
  return byCountry.get(FILED_AS[code] ?? code);
}
