// The marker value a new symbol gets: the next free number of sectors, the next free
// letters of buildings, fixed texts of posts. Only values of the type's own form count,
// so a sector given a letter (from its caption) cannot upset the numbering.

const DECIMAL = /^[0-9]+$/;
const LETTERS = /^[A-Z]+$/;

/** The first candidate from 1 up that is not among the values. */
function nextFree(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  let candidate = 1;
  for (const value of sorted) {
    if (value === candidate) candidate += 1;
    else if (value > candidate) break;
  }
  return candidate;
}

/** Bijective base 26: A = 1 … Z = 26, AA = 27. */
export function lettersToNumber(text: string): number {
  let n = 0;
  for (const ch of text) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}

export function numberToLetters(n: number): string {
  let out = '';
  while (n > 0) {
    const rest = (n - 1) % 26;
    out = String.fromCharCode(65 + rest) + out;
    n = (n - 1 - rest) / 26;
  }
  return out;
}

export const normalizeMarkerValue = (text: string): string => text.trim().toUpperCase();

export function nextSectorNumber(used: readonly string[]): string {
  const numbers = used
    .map((v) => v.trim())
    .filter((v) => DECIMAL.test(v))
    .map((v) => Number.parseInt(v, 10))
    .filter(Number.isSafeInteger);
  return String(nextFree(numbers));
}

export function nextBuildingLetters(used: readonly string[]): string {
  const numbers = used
    .map((v) => v.trim())
    .filter((v) => LETTERS.test(v) && v.length <= 10)
    .map(lettersToNumber);
  return numberToLetters(nextFree(numbers));
}
