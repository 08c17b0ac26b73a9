// Pages that claim or delete on opening act only as the window's own document: framed
// by another page (of any origin), they would act for whoever framed them.

/** Whether this document is the top one, not a frame's. */
export const isTopDocument = (): boolean => window.top === window.self;
