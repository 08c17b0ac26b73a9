// The hazard texts from the message catalogue, in the interface language; a key the
// catalogue lacks reads in English.
import * as m from '../i18n/messages';
import { englishTexts, type Translate } from '../drawing/hazards';

const catalogue = m as unknown as Record<
  string,
  ((p?: Record<string, string>) => string) | undefined
>;

export const hazardTexts: Translate = (key, params = {}) => {
  const message = catalogue[key];
  return typeof message === 'function' ? message(params) : englishTexts(key, params);
};
