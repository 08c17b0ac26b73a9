// The two sheets' fields: keys, property paths, labels and kinds.
import * as m from '../i18n/messages';

export interface SheetTextField {
  key: string;
  path: string;
  label: string;
  type: 'text' | 'table';
}

export interface SheetGroup {
  key: string;
  label: string;
  firstLetterHighlight: boolean;
  sections: SheetTextField[];
}

export type SheetField = SheetTextField | SheetGroup;

export const isGroup = (f: SheetField): f is SheetGroup => 'sections' in f;

const text = (key: string, path: string, label: string): SheetTextField => ({
  key,
  path,
  label,
  type: 'text'
});

export const informationLayout = (): SheetField[] => [
  text('siteinfo', 'siteinfo', m.information_page_business()),
  { key: 'comms', path: 'comms', label: m.information_page_talkgroups(), type: 'table' },
  text('notes', 'notes', m.information_page_notes())
];

export const planLayout = (): SheetField[] => [
  text('situation', 'situation', m.plan_page_situation()),
  text('objective', 'objective', m.plan_page_objective()),
  {
    key: 'tp',
    label: m.plan_page_tactical_plan(),
    firstLetterHighlight: true,
    sections: [
      text('tactics_start', 'tactics/start', m.plan_page_initially()),
      text('tactics_next', 'tactics/next', m.plan_page_then()),
      text('tactics_closing', 'tactics/closing', m.plan_page_finally()),
      text('tactics_risk', 'tactics/risk', m.plan_page_risk())
    ]
  },
  text('potential', 'potential', m.plan_page_potential())
];

/** Every text or table field, groups flattened, in layout order. */
export const allFields = (layout: readonly SheetField[]): SheetTextField[] =>
  layout.flatMap((f) => (isGroup(f) ? f.sections : [f]));

/** The default radio channel names, in the interface language when the page is built. */
export const defaultChannelNames = (): string[] => [
  'BAPS',
  m.information_page_work_channel(),
  m.information_page_diver()
];
