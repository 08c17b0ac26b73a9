// The migrations that run when a mission is opened: each gives one local change
// (a list of patches) only when it has something to write.
import {
  informationSheetId,
  textPlanId,
  type DocumentObject,
  type ObjectMap,
  type ObjectPatch
} from './objects';

const isBlank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
const isFilled = (v: unknown) => v !== undefined && v !== null && v !== '';
const asText = (v: unknown): string => (typeof v === 'string' ? v : '');

function objectsOfType(objects: ObjectMap, type: string): DocumentObject[] {
  const out: DocumentObject[] = [];
  for (const object of objects.values()) if (object.type === type) out.push(object);
  return out;
}

/** Every drawing without `edges` gets an empty edge map; one change for all. */
export function edgesBackfill(objects: ObjectMap): ObjectPatch[] {
  const patches: ObjectPatch[] = [];
  for (const object of objects.values()) {
    if (object.type !== 'mapdrawing' && object.type !== 'floorplan-drawing') continue;
    const body = object.properties as Record<string, unknown> | null;
    if (body && typeof body === 'object' && body.edges !== undefined) continue;
    patches.push({
      object_id: object.id,
      object_type: object.type,
      op: 'add',
      path: '/edges',
      value: {}
    });
  }
  return patches;
}

const timeOf = (v: unknown): number => {
  const t = typeof v === 'number' ? v : Date.parse(String(v));
  return Number.isNaN(t) ? -Infinity : t;
};

const BANDS: [string, string][] = [
  ['band-all', 'Arbeidskanal'],
  ['band-scba', 'Røykdykker'],
  ['band-baps', 'BAPS']
];

/** The information sheet under its shared id, filled from older sheets or plan entries. */
export function informationMigration(documentId: string, objects: ObjectMap): ObjectPatch[] {
  const id = informationSheetId(documentId);
  const current = objects.get(id)?.properties as Record<string, unknown> | undefined;
  if (
    current &&
    (isFilled(current.leader) ||
      isFilled(current.siteinfo) ||
      isFilled(current.notes) ||
      (Array.isArray(current.comms) && current.comms.length > 0))
  )
    return [];

  let source: Record<string, unknown> | undefined;
  const older = objectsOfType(objects, 'information').filter((o) => o.id !== id);
  if (older.length > 0) {
    const key = (o: DocumentObject) =>
      String(o._meta?._at ?? (o.properties as Record<string, unknown>)?.timestamp ?? '');
    older.sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
    const { timestamp: _dropped, ...rest } = (older[0]?.properties ?? {}) as Record<
      string,
      unknown
    >;
    source = rest;
  } else {
    const plans = objectsOfType(objects, 'plan').filter(
      (o) => (o.properties as Record<string, unknown>)?.section === 'information'
    );
    if (plans.length > 0) {
      plans.sort((a, b) => timeOf(a.properties.timestamp) - timeOf(b.properties.timestamp));
      const content = (plans[plans.length - 1]?.properties.content ?? {}) as Record<
        string,
        unknown
      >;
      source = {
        siteinfo: [content.owner, content.address].filter((v) => !isBlank(v)).join('\n')
      };
      const comms = BANDS.filter(([member]) => !isBlank(content[member])).map(([member, name]) => ({
        name,
        value: asText(content[member]).replaceAll('\n', ' ')
      }));
      if (comms.length > 0) source.comms = comms;
      source.notes = content.notes ?? '';
    }
  }
  if (!source) return [];
  const patches: ObjectPatch[] = [];
  for (const [name, value] of Object.entries(source)) {
    if (value === undefined || value === '' || (Array.isArray(value) && value.length === 0))
      continue;
    patches.push({ object_id: id, object_type: 'information', op: 'add', path: `/${name}`, value });
  }
  return patches;
}

/** The written plan under its shared id, filled from the latest plan entry of each section. */
export function textPlanMigration(documentId: string, objects: ObjectMap): ObjectPatch[] {
  const id = textPlanId(documentId);
  const current = objects.get(id)?.properties as Record<string, unknown> | undefined;
  if (current) {
    const tactics = current.tactics as Record<string, unknown> | undefined;
    if (
      isFilled(current.situation) ||
      isFilled(current.objective) ||
      isFilled(current.potential) ||
      (tactics &&
        typeof tactics === 'object' &&
        (isFilled(tactics.start) ||
          isFilled(tactics.next) ||
          isFilled(tactics.closing) ||
          isFilled(tactics.risk)))
    )
      return [];
  }
  const latest = new Map<string, Record<string, unknown>>();
  for (const plan of objectsOfType(objects, 'plan')) {
    const body = (plan.properties ?? {}) as Record<string, unknown>;
    const section = body.section;
    if (typeof section !== 'string' || section === 'information') continue;
    const kept = latest.get(section);
    if (!kept || timeOf(body.timestamp) > timeOf(kept.timestamp)) latest.set(section, body);
  }
  if (latest.size === 0) return [];
  const patches: ObjectPatch[] = [];
  const add = (path: string, value: unknown) =>
    patches.push({ object_id: id, object_type: 'textplan', op: 'add', path, value });
  const content = (section: string) =>
    (latest.get(section)?.content ?? {}) as Record<string, unknown>;
  for (const section of ['situation', 'objective', 'potential']) {
    if (!latest.has(section)) continue;
    const text = content(section).default ?? '';
    if (!isBlank(text)) add(`/${section}`, text);
  }
  if (latest.has('tactics')) {
    const c = content('tactics');
    add('/tactics', {});
    const members: [string, unknown][] = [
      ['start', isBlank(c.start) ? c.now : c.start],
      ['next', c.next],
      ['closing', c.closing],
      ['risk', isBlank(c.risk) ? c.threat : c.risk]
    ];
    for (const [name, text] of members) if (!isBlank(text)) add(`/tactics/${name}`, text);
  }
  return patches;
}

/** What the migrations need of a replica. */
export interface MigratedDocument {
  documentUUID: string;
  getObjects(): ObjectMap;
  schedulePatches(patches: ObjectPatch[]): void;
  commit(): void;
}

/** When the migrations may write. */
export interface MigrationGate {
  /** The read-only rule holds (a locked or read-only mission, time travel). */
  readOnly(): boolean;
  /** The document has completed its first full download. */
  synced(): boolean | Promise<boolean>;
}

/**
 * Runs the three migrations in order, each as its own commit, only after the first
 * completed download and only while the mission may be written. Answers how many
 * commits were made.
 */
export async function runOpenTimeMigrations(
  document: MigratedDocument,
  gate: MigrationGate
): Promise<number> {
  if (!(await gate.synced())) return 0;
  let commits = 0;
  const steps = [
    () => edgesBackfill(document.getObjects()),
    () => informationMigration(document.documentUUID, document.getObjects()),
    () => textPlanMigration(document.documentUUID, document.getObjects())
  ];
  for (const step of steps) {
    if (gate.readOnly()) break;
    const patches = step();
    if (patches.length === 0) continue;
    document.schedulePatches(patches);
    document.commit();
    commits += 1;
  }
  return commits;
}
