// Texts of the drawing modules come from the workspace's message catalogue through a
// lookup the caller passes in; the English texts stand in where none is given.

/** A message lookup: the catalogue's text of a key with its parameters filled in. */
export type Translate = (key: string, params?: Record<string, string>) => string;

/** A lookup over a table of English texts ("{name}" placeholders); unknown keys read as the key. */
export const englishLookup =
  (table: Readonly<Record<string, string>>): Translate =>
  (key, params = {}) =>
    (table[key] ?? key).replace(/\{(\w+)\}/g, (m, name: string) => params[name] ?? m);
