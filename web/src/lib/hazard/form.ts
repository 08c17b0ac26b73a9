// The hazard editor's working record and its form: choosing a condition or a custom
// distance, loading the three rows, the buttons' start values, and applying a valid
// form back onto the record.
import {
  findHazardCondition,
  HAZARD_PLACARDS,
  type DangerInfo,
  type HazardCondition,
  type ZoneDistances
} from '../drawing/hazards';
import { parseDistance, stepDown, stepUp } from './ladder';

export type RowId = 'red' | 'yellow' | 'green';
export const ROW_IDS: readonly RowId[] = ['red', 'yellow', 'green'];

export interface FormRow {
  show: boolean;
  distance: string;
  upwind: string;
}

export type HazardForm = Record<RowId, FormRow>;

export type RowErrors = Partial<Record<RowId, true>>;

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const textOf = (v: unknown): string => (num(v) ? String(v) : '');

/** The record a handbook condition gives: HOT as listed, WARM the same, COLD doubled. */
export function fromCondition(condition: HazardCondition, placards: readonly string[]): DangerInfo {
  const three = (factor: number): ZoneDistances => {
    const z: ZoneDistances = { radius: condition.radius * factor };
    if (num(condition.radiusAgainstWind))
      z.radiusAgainstWind = condition.radiusAgainstWind * factor;
    if (num(condition.radiusWithWind)) z.radiusWithWind = condition.radiusWithWind * factor;
    return z;
  };
  const hot = three(1);
  return {
    dangerId: condition.id,
    ...hot,
    ...(placards[0] !== undefined ? { dangerIcon: placards[0] } : {}),
    yellowZone: { ...three(1), displayZone: true },
    greenZone: { ...three(2), displayZone: false }
  };
}

/** "Custom": an empty condition, the current distances kept where present. */
export function toCustom(current: DangerInfo | undefined): DangerInfo {
  const zone = (z: ZoneDistances | undefined, radius: number, show: boolean): ZoneDistances => ({
    radius: num(z?.radius) ? z.radius : radius,
    ...(num(z?.radiusAgainstWind) ? { radiusAgainstWind: z.radiusAgainstWind } : {}),
    ...(num(z?.radiusWithWind) ? { radiusWithWind: z.radiusWithWind } : {}),
    displayZone: typeof z?.displayZone === 'boolean' ? z.displayZone : show
  });
  const out: DangerInfo = {
    dangerId: '',
    radius: num(current?.radius) ? current.radius : 300,
    ...(num(current?.radiusAgainstWind) ? { radiusAgainstWind: current.radiusAgainstWind } : {}),
    ...(num(current?.radiusWithWind) ? { radiusWithWind: current.radiusWithWind } : {}),
    ...(current?.dangerIcon !== undefined ? { dangerIcon: current.dangerIcon } : {}),
    ...(typeof current?.displayZone === 'boolean' ? { displayZone: current.displayZone } : {}),
    yellowZone: zone(current?.yellowZone, 300, true),
    greenZone: zone(current?.greenZone, 600, false)
  };
  return out;
}

export function emptyForm(): HazardForm {
  return {
    red: { show: true, distance: '', upwind: '' },
    yellow: { show: false, distance: '', upwind: '' },
    green: { show: false, distance: '', upwind: '' }
  };
}

/** The form's rows from a record; without one every input is empty. */
export function loadForm(record: DangerInfo | undefined): HazardForm {
  if (!record) return emptyForm();
  const row = (z: ZoneDistances | undefined): FormRow => {
    const distance = textOf(z?.radius);
    return {
      show: distance !== '' && z?.displayZone !== false,
      distance,
      upwind: textOf(z?.radiusAgainstWind)
    };
  };
  return {
    red: {
      show: record.displayZone !== false,
      distance: textOf(record.radius),
      upwind: textOf(record.radiusAgainstWind)
    },
    yellow: row(record.yellowZone),
    green: row(record.greenZone)
  };
}

/** What either button fills into an empty or unreadable input. */
export function startValue(form: HazardForm, row: RowId, field: 'distance' | 'upwind'): number {
  if (field === 'upwind') return row === 'green' ? 600 : 300;
  const hot = parseDistance(form.red.distance);
  if (row === 'red') return 300;
  if (row === 'yellow') return hot ?? 300;
  return hot !== undefined ? hot * 2 : 600;
}

/** The value after pressing − or + on an input. */
export function stepped(
  form: HazardForm,
  row: RowId,
  field: 'distance' | 'upwind',
  direction: 'up' | 'down'
): string {
  const current = parseDistance(form[row][field]);
  if (current === undefined) return String(startValue(form, row, field));
  return String(direction === 'up' ? stepUp(current) : stepDown(current));
}

/** Typing into WARM or COLD switches its box off when emptied, on when it gets its first text. */
export function autoShow(previous: string, next: string, show: boolean): boolean {
  if (next.trim() === '') return false;
  if (previous.trim() === '') return true;
  return show;
}

export function validate(form: HazardForm): RowErrors {
  const errors: RowErrors = {};
  const bad = (text: string, required: boolean) => {
    if (text.trim() === '') return required;
    const n = parseDistance(text);
    return n === undefined || !(n > 0);
  };
  for (const id of ROW_IDS) {
    const row = form[id];
    if (bad(row.distance, id === 'red') || bad(row.upwind, false)) errors[id] = true;
  }
  return errors;
}

/**
 * The record after a valid form: each zone's downwind distance becomes its distance
 * when an upwind one is given. Nothing when a row has an error.
 */
export function applyForm(
  record: DangerInfo,
  form: HazardForm,
  placard: string | undefined
): DangerInfo | undefined {
  if (Object.keys(validate(form)).length > 0) return undefined;
  const zone = (row: FormRow): ZoneDistances => {
    const radius = parseDistance(row.distance)!;
    const upwind = row.upwind.trim() === '' ? undefined : parseDistance(row.upwind);
    return {
      radius,
      ...(upwind !== undefined ? { radiusAgainstWind: upwind, radiusWithWind: radius } : {})
    };
  };
  const out: DangerInfo = {
    dangerId: record.dangerId,
    ...zone(form.red),
    ...(placard !== undefined ? { dangerIcon: placard } : {}),
    displayZone: form.red.show
  };
  if (form.yellow.distance.trim() !== '')
    out.yellowZone = { ...zone(form.yellow), displayZone: form.yellow.show };
  if (form.green.distance.trim() !== '')
    out.greenZone = { ...zone(form.green), displayZone: form.green.show };
  return out;
}

/** The placards offered: a condition's group's own when it has any, else all of them. */
export function offeredPlacards(record: DangerInfo | undefined): {
  placards: readonly string[];
  restricted: boolean;
} {
  const found = record?.dangerId ? findHazardCondition(record.dangerId) : undefined;
  if (found && found.group.placards.length > 0)
    return { placards: found.group.placards, restricted: true };
  return { placards: HAZARD_PLACARDS, restricted: false };
}
