// What changed in each checkpoint, described from each object's state at its row.
import type { Checkpoint, TimelineRow } from './checkpoints';
import type { TimelineTexts } from './texts';

export interface DescriptionEntry {
  text: string;
  page?: 'information' | 'plan';
}

type Action = 'marked' | 'photo-added' | 'moved' | 'removed' | 'edited';

interface ObjectState {
  type?: string;
  caption?: string;
  markerValue?: string;
  sectorId?: string;
  stroke?: string;
}

export interface Subject {
  label: string;
  /** The label is the bare type name (no caption or marker value). */
  bare: boolean;
  type?: string;
}

interface Touched {
  subject: Subject;
  actions: Set<Action>;
  name?: string;
  sectorLinks: { assigned: boolean; sector: string }[];
}

interface Bucket {
  objects: Map<string, Touched>;
  addedDrawings: string[];
  editedDrawings: string[];
  others: DescriptionEntry[];
}

const SYMBOLS = new Set(['mapobject', 'floorplan-object']);
const DRAWINGS = new Set(['mapdrawing', 'floorplan-drawing']);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** The subject label of an object in its state at the moment. */
export function subjectOf(state: ObjectState, texts: TimelineTexts, typeName?: string): Subject {
  const name = typeName ?? (state.type ? (texts.typeName(state.type) ?? state.type) : '?');
  const caption = state.caption?.trim() ?? '';
  if (caption !== '') return { label: caption, bare: false, type: state.type };
  const marker = state.markerValue?.trim() ?? '';
  if (marker !== '')
    return {
      label: /^\d+$/.test(marker) ? `${name} ${marker}` : marker,
      bare: false,
      type: state.type
    };
  return { label: name, bare: true, type: state.type };
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const lowered = (s: string) =>
  /^\p{Lu}\p{Ll}/u.test(s) ? s.charAt(0).toLowerCase() + s.slice(1) : s;

/** The subjects joined with the locale's conjunction list, equal bare type names counted. */
export function joinSubjects(subjects: readonly Subject[], texts: TimelineTexts): string {
  const merged: { subject: Subject; count: number }[] = [];
  for (const subject of subjects) {
    const same = subject.bare
      ? merged.find((m) => m.subject.bare && m.subject.label === subject.label)
      : undefined;
    if (same) same.count++;
    else merged.push({ subject, count: 1 });
  }
  const items = merged.map(({ subject, count }, index) => {
    let item = subject.label;
    let bare = subject.bare;
    if (count > 1) {
      const plural = (subject.type && texts.typePlural(subject.type)) || subject.label;
      item = `${capitalised(texts.number(count) ?? String(count))} ${lowered(plural)}`;
      bare = true;
    }
    return index > 0 && bare ? lowered(item) : item;
  });
  return new Intl.ListFormat(texts.locale, { style: 'long', type: 'conjunction' }).format(items);
}

/** One list of entries per checkpoint. */
export function describeCheckpoints(
  rows: readonly TimelineRow[],
  checkpoints: readonly Checkpoint[],
  texts: TimelineTexts,
  options: { missionCreated?: boolean } = {}
): DescriptionEntry[][] {
  const owner = new Map<number, number>();
  checkpoints.forEach((c, index) => c.seqs.forEach((seq) => owner.set(seq, index)));
  const buckets: Bucket[] = checkpoints.map(() => ({
    objects: new Map(),
    addedDrawings: [],
    editedDrawings: [],
    others: []
  }));
  const states = new Map<string, ObjectState>();
  const state = (id: string) => {
    let s = states.get(id);
    if (!s) states.set(id, (s = {}));
    return s;
  };
  const sectorLabel = (id: string | undefined) =>
    subjectOf(states.get(id ?? '') ?? {}, texts, texts.typeName('zone') ?? 'Sector').label;

  const ordered = [...rows].sort(
    (a, b) => a.seq - b.seq || (a.patchIndex ?? 0) - (b.patchIndex ?? 0)
  );
  for (const row of ordered) {
    const index = owner.get(row.seq);
    const bucket = index === undefined ? undefined : buckets[index];
    const s = state(row.object_id);
    const whole = row.op === 'add' && row.path === '';
    if (SYMBOLS.has(row.object_type)) {
      const touch = (): Touched | undefined => {
        if (!bucket) return undefined;
        let t = bucket.objects.get(row.object_id);
        if (!t) {
          t = { subject: subjectOf(s, texts), actions: new Set(), sectorLinks: [] };
          bucket.objects.set(row.object_id, t);
        }
        return t;
      };
      if (whole) {
        const v = (row.value ?? {}) as Record<string, unknown>;
        s.type = text(v['type']);
        s.caption = text(v['caption']) || undefined;
        s.markerValue = text(v['markerValue']);
        s.sectorId = text(v['sectorId']);
        touch()?.actions.add(s.type === 'photo' ? 'photo-added' : 'marked');
      } else if (row.path === '/position') touch()?.actions.add('moved');
      else if (row.path === '/deleted') touch()?.actions.add('removed');
      else if (row.path === '/caption') {
        const t = touch();
        const name = row.op === 'remove' ? '' : (text(row.value) ?? '');
        if (t) t.name = name;
        s.caption = name === '' ? undefined : name;
      } else if (row.path === '/sectorId') {
        const t = touch();
        const value = row.op === 'remove' ? undefined : text(row.value);
        const assigned = value !== undefined && value !== '';
        const sector = assigned ? value : s.sectorId;
        t?.sectorLinks.push({ assigned, sector: sectorLabel(sector) });
        s.sectorId = assigned ? value : undefined;
      } else if (row.path === '/markerValue') {
        touch()?.actions.add('edited');
        s.markerValue = row.op === 'remove' ? undefined : text(row.value);
      } else touch()?.actions.add('edited');
    } else if (DRAWINGS.has(row.object_type)) {
      if (whole) {
        s.stroke = text(((row.value ?? {}) as Record<string, unknown>)['stroke']);
        const d = texts.drawing(s.stroke);
        if (bucket && !bucket.addedDrawings.includes(d)) bucket.addedDrawings.push(d);
      } else if (bucket) {
        const d = texts.drawing(s.stroke);
        if (!bucket.editedDrawings.includes(d)) bucket.editedDrawings.push(d);
      }
    } else if (bucket) {
      let entry: DescriptionEntry | undefined;
      if (row.object_type === 'information')
        entry = { text: texts.informationChanged(), page: 'information' };
      else if (row.object_type === 'textplan') {
        const segment = row.path.split('/')[1] ?? '';
        entry = { text: texts.changed(texts.planSection(segment)), page: 'plan' };
      } else if (row.object_type === 'floorplan')
        entry = { text: whole ? texts.floorplanAdded() : texts.changed(texts.floorplanSubject()) };
      if (entry && !bucket.others.some((e) => e.text === entry.text)) bucket.others.push(entry);
    }
  }

  const out = buckets.map((bucket) => entries(bucket, texts));
  if (options.missionCreated && out.length > 0) out[0] = [{ text: texts.missionCreated() }];
  return out;
}

function entries(bucket: Bucket, texts: TimelineTexts): DescriptionEntry[] {
  const by: Record<Action, Subject[]> = {
    marked: [],
    'photo-added': [],
    moved: [],
    removed: [],
    edited: []
  };
  for (const t of bucket.objects.values()) {
    const a = t.actions;
    const placed = a.has('marked') || a.has('photo-added');
    if (a.has('marked')) by.marked.push(t.subject);
    if (a.has('photo-added')) by['photo-added'].push(t.subject);
    if (a.has('removed') && !placed) by.removed.push(t.subject);
    else if (a.has('moved') && !placed && !a.has('removed')) by.moved.push(t.subject);
    else if (a.has('edited') && !placed && !a.has('removed') && !a.has('moved'))
      by.edited.push(t.subject);
  }
  const out: DescriptionEntry[] = [];
  const join = (list: Subject[]) => joinSubjects(list, texts);
  if (by.marked.length) out.push({ text: texts.marked(join(by.marked)) });
  if (by['photo-added'].length) out.push({ text: texts.photoAdded(join(by['photo-added'])) });
  for (const t of bucket.objects.values())
    if (t.name !== undefined) out.push({ text: texts.named(t.subject.label, t.name) });
  if (by.moved.length) out.push({ text: texts.moved(join(by.moved)) });
  if (by.edited.length) out.push({ text: texts.edited(join(by.edited)) });
  if (by.removed.length) out.push({ text: texts.removed(join(by.removed)) });
  for (const t of bucket.objects.values())
    for (const link of t.sectorLinks)
      out.push({
        text: link.assigned
          ? texts.sectorAssigned(t.subject.label, link.sector)
          : texts.sectorRemoved(t.subject.label, link.sector)
      });
  for (const d of bucket.addedDrawings) out.push({ text: d });
  for (const d of bucket.editedDrawings)
    if (!bucket.addedDrawings.includes(d)) out.push({ text: texts.changed(d) });
  out.push(...bucket.others);
  return out;
}
