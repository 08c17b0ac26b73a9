// What the pressure and tank-volume dialogs accept as the user types, and when their
// values are valid.
import { MAX_PRESSURE_BAR } from './analysis';

export const MAX_TANK_VOLUME = 20;

/** The pressure input keeps digits only. */
export const pressureInputText = (typed: string): string => typed.replace(/\D/g, '');

export type PressureCheck = { value: number } | { error: 'too-high' | 'empty' | 'invalid' };

export function checkPressure(text: string): PressureCheck {
  if (text === '') return { error: 'empty' };
  const value = Number.parseInt(text, 10);
  if (!Number.isFinite(value) || value <= 0) return { error: 'invalid' };
  if (value > MAX_PRESSURE_BAR) return { error: 'too-high' };
  return { value };
}

/** The volume input keeps digits, "." and ",". */
export const volumeInputText = (typed: string): string => typed.replace(/[^\d.,]/g, '');

/** The volume as shown in the input and on the card: "," as the decimal sign. */
export const volumeText = (litres: number): string => String(litres).replace('.', ',');

/** The litres of a typed volume when greater than 0 and at most 20, else nothing. */
export function parseVolume(text: string): number | undefined {
  const normalised = text.replace(',', '.').trim();
  if (!/^(\d+\.?\d*|\.\d+)$/.test(normalised)) return undefined;
  const value = Number.parseFloat(normalised);
  return Number.isFinite(value) && value > 0 && value <= MAX_TANK_VOLUME ? value : undefined;
}
