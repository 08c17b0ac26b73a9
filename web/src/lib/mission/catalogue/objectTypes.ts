// Room rule: the catalogue imports no other mission room (model, sync, tracking, pages).
// The symbol catalogue: every symbol type in its fixed order, with its labels, and
// the rules that normalise what users type. Compiled in; never stored or fetched.
import { currentLocale, type Locale } from '../../i18n';
import { nextBuildingLetters, nextSectorNumber } from './markerValues';
import { RED_CROSS, WATER_DROP, type PostIcon } from './postIcons';

export type Metatype = 'marker' | 'pin' | 'photo' | 'cbrne' | 'helicopter';

export interface Pictogram {
  /** Name of the SVG asset (without ".svg"). */
  image: string;
  lengthInCm?: number;
  heightInCm?: number;
  widthCm: number;
  offset?: 'person';
}

export interface ObjectType {
  id: string;
  metatype: Metatype;
  category?: 'vehicle' | 'post' | 'person';
  shape?: 'circle' | 'rectangle';
  pictogram?: Pictogram;
  /** Drawn inside the bubble instead of the marker value. */
  icon?: PostIcon;
  borderColor?: string;
  displayCaptionOnMap: boolean;
  editableValue?: boolean;
  showCaptionInPopup: boolean;
  defaultCaption: '';
  typeDescription(locale?: Locale): string;
  /** Markers: the marker value of a new symbol, given the values used on the canvas. */
  nextMarkerValue?(used: readonly string[]): { markerValue: string };
}

type Labels = [en: string, nb: string, da: string];
type Row = Omit<ObjectType, 'typeDescription' | 'defaultCaption' | 'showCaptionInPopup'> & {
  labels: Labels;
};

const post = (
  id: string,
  shape: 'circle' | 'rectangle',
  borderColor: string,
  displayCaptionOnMap: boolean,
  editableValue: boolean,
  labels: Labels
): Row => ({
  id,
  metatype: 'marker',
  category: 'post',
  shape,
  borderColor,
  displayCaptionOnMap,
  editableValue,
  labels
});
const vehicle = (
  id: string,
  image: string,
  lengthInCm: number,
  widthCm: number,
  labels: Labels
): Row => ({
  id,
  metatype: 'marker',
  category: 'vehicle',
  shape: 'circle',
  pictogram: { image, lengthInCm, widthCm },
  displayCaptionOnMap: true,
  editableValue: false,
  labels
});
const person = (id: string, image: string, labels: Labels): Row => ({
  id,
  metatype: 'marker',
  category: 'person',
  shape: 'circle',
  pictogram: { image, heightInCm: 190, widthCm: 60, offset: 'person' },
  displayCaptionOnMap: true,
  editableValue: false,
  labels
});
const same = (text: string): Labels => [text, text, text];

const ROWS: Row[] = [
  post('zone', 'circle', 'rgb(253, 193, 26)', true, true, ['Sector', 'Sektor', 'Sektor']),
  post('building', 'circle', 'rgb(177, 26, 253)', true, true, ['Object', 'Objekt', 'Objekt']),
  {
    ...post('water', 'circle', 'rgb(55, 155, 210)', true, false, ['Water', 'Vann', 'Vand']),
    icon: WATER_DROP
  },
  {
    ...post('fieldhospital', 'circle', 'rgb(220, 20, 30)', true, false, [
      'Casualty collection point',
      'Samleplass skade',
      'Samlested skade'
    ]),
    icon: RED_CROSS
  },
  post('ko', 'rectangle', 'rgb(0, 0, 0)', false, true, ['CP', 'KO', 'KO']),
  post('command', 'rectangle', 'rgb(0, 0, 0)', false, true, ['ICP', 'ILKO', 'KST']),
  post('depot', 'rectangle', 'rgb(0, 0, 0)', false, true, same('Depot')),
  {
    id: 'needle',
    metatype: 'pin',
    displayCaptionOnMap: true,
    labels: ['Marker', 'Markør', 'Markør']
  },
  {
    id: 'flame',
    metatype: 'pin',
    displayCaptionOnMap: true,
    labels: ['Seat of fire', 'Arnested', 'Arnested']
  },
  vehicle('firetruck', 'fire-truck', 840, 250, ['Fire engine', 'Mannskapsbil', 'Brandbil']),
  vehicle('luf60', 'luf-60', 160, 120, ['Firefighting robot', 'Slukkerobot', 'Slukningsrobot']),
  vehicle('drone', 'drone', 100, 100, same('Drone')),
  vehicle('laddertruck', 'lift', 1000, 250, ['Ladder truck', 'Høydeberedskap', 'Stigevogn']),
  vehicle('ambulance', 'ambulance', 625, 200, ['Ambulance', 'Ambulanse', 'Ambulance']),
  vehicle('commandvehicle', 'fire-command-vehicle', 500, 180, [
    'Command vehicle',
    'Kommandobil',
    'Kommandovogn'
  ]),
  vehicle('policecar', 'police', 500, 180, ['Police vehicle', 'Politi', 'Politibil']),
  vehicle('tanktruck', 'water-tender', 900, 250, ['Tanker', 'Tankbil', 'Tankvogn']),
  vehicle('rhib', 'rhib', 800, 250, ['Boat', 'Båt', 'Båd']),
  vehicle('sarqueen', 'sar-queen', 1963, 455, same('SAR Queen')),
  person('firefighter1', 'firefighter-1', ['Firefighter', 'Brannkonstabel', 'Brandmand']),
  person('firefighter2', 'firefighter-2-eyes', ['Crew commander', 'UL brann', 'Holdleder']),
  person('firefighter3', 'firefighter-3-eyes', ['Incident commander', 'IL brann', 'Indsatsleder']),
  person('scbachem', 'scba-chem', ['HazMat technician', 'Kjemikaliedykker', 'Kemikaliedykker']),
  person('paramedic', 'paramedic-white-female-eyes', ['Paramedic', 'Ambulanse', 'Paramediciner']),
  person('policeofficer', 'police-officer-eyes', ['Police officer', 'Politi', 'Politibetjent']),
  person('factoryworker', 'factory-worker-white-male-eyes', [
    'Industrial worker',
    'Industri',
    'Industri'
  ]),
  person('securityguard', 'security-guard-eyes', ['Security guard', 'Vakt', 'Vagt']),
  { id: 'cbrne', metatype: 'cbrne', displayCaptionOnMap: false, labels: same('CBRNE') },
  {
    id: 'helicopter',
    metatype: 'helicopter',
    displayCaptionOnMap: false,
    labels: ['Helicopter', 'Helikopter', 'Helikopter']
  }
];

const POPUP_CAPTION = new Set([
  'zone',
  'building',
  'water',
  'fieldhospital',
  'cbrne',
  'helicopter'
]);
const LOCALES: Locale[] = ['en', 'nb', 'da'];

const FIXED_VALUES: Record<string, string> = { ko: 'KO', command: 'ILKO', depot: 'DEPOT' };

function markerValueRule(id: string): (used: readonly string[]) => { markerValue: string } {
  if (id === 'zone') return (used) => ({ markerValue: nextSectorNumber(used) });
  if (id === 'building') return (used) => ({ markerValue: nextBuildingLetters(used) });
  const fixed = FIXED_VALUES[id] ?? '';
  return () => ({ markerValue: fixed });
}

export const OBJECT_TYPES: readonly ObjectType[] = ROWS.map(({ labels, ...row }) => ({
  ...row,
  defaultCaption: '',
  showCaptionInPopup: POPUP_CAPTION.has(row.id),
  typeDescription: (locale: Locale = currentLocale()) =>
    labels[Math.max(0, LOCALES.indexOf(locale))]!,
  ...(row.metatype === 'marker' ? { nextMarkerValue: markerValueRule(row.id) } : {})
}));

/** The photo type, looked up apart from the catalogue. */
export const PHOTO_TYPE: ObjectType = {
  id: 'photo',
  metatype: 'photo',
  displayCaptionOnMap: false,
  showCaptionInPopup: false,
  defaultCaption: '',
  typeDescription: () => ''
};

/** The marker types: those that give new symbols a marker value. */
export const markerTypes = (): ObjectType[] =>
  OBJECT_TYPES.filter((type) => type.nextMarkerValue !== undefined);

export type PickerTab = 'primary' | 'secondary' | 'personer' | 'soner';

const PICKER_IDS: Record<PickerTab, string[]> = {
  primary: [
    'zone',
    'building',
    'water',
    'ko',
    'command',
    'depot',
    'needle',
    'firetruck',
    'laddertruck',
    'tanktruck',
    'commandvehicle',
    'ambulance',
    'policecar'
  ],
  secondary: ['rhib', 'sarqueen', 'luf60', 'drone', 'fieldhospital', 'flame'],
  personer: [
    'firefighter1',
    'firefighter2',
    'firefighter3',
    'scbachem',
    'paramedic',
    'policeofficer',
    'factoryworker',
    'securityguard'
  ],
  soner: ['cbrne', 'helicopter']
};

/** The object picker's list of one tab, in the tab's order. */
export const pickerTypes = (tab: PickerTab): ObjectType[] =>
  PICKER_IDS[tab].map((id) => objectTypeById(id)!);

const BY_ID = new Map(OBJECT_TYPES.map((type) => [type.id, type]));

export const objectTypeById = (id: string | null | undefined): ObjectType | undefined =>
  id ? BY_ID.get(id) : undefined;

/** The kinds to which tenant administration attaches callsigns: markers with a pictogram. */
export const resourceObjectTypes = (): ObjectType[] =>
  OBJECT_TYPES.filter((type) => type.metatype === 'marker' && type.pictogram !== undefined);

export const isVehicleType = (type: ObjectType): boolean => type.category === 'vehicle';

export const vehicleTypes = (): ObjectType[] => OBJECT_TYPES.filter(isVehicleType);

const CALLSIGN = /^(\p{L})\s*[-.]?\s*(\d[\d\s.-]*)$/u;

/**
 * One letter and digit groups become "L-1.2.3" (a digit run without separators counts
 * each digit as a group); at least two groups are needed, else the trimmed text stays.
 */
export function normalizeCallsign(text: string): string {
  const trimmed = text.trim();
  const found = CALLSIGN.exec(trimmed);
  if (!found) return trimmed;
  const [, letter, rest] = found as unknown as [string, string, string];
  const separated = /[\s.-]/.test(rest.trim());
  const groups = separated ? rest.split(/[\s.-]+/).filter(Boolean) : [...rest];
  if (groups.length < 2) return trimmed;
  const [first, ...others] = groups;
  return `${letter.toUpperCase()}-${first}.${others.join('.')}`;
}
