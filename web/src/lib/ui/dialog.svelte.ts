// The page's one confirm and alert dialog.

export type DialogMode = 'confirm' | 'alert';
export type DialogVariant = 'default' | 'destructive';

interface DialogState {
  isOpen: boolean;
  message: string;
  mode: DialogMode;
  variant: DialogVariant;
}

const state = $state<DialogState>({
  isOpen: false,
  message: '',
  mode: 'confirm',
  variant: 'default'
});

interface Pending {
  settle: (result: boolean) => void;
  mode: DialogMode;
  variant: DialogVariant;
  message: string;
}

let current: Pending | undefined;
const queue: Pending[] = [];

function present(p: Pending): void {
  current = p;
  state.message = p.message;
  state.mode = p.mode;
  state.variant = p.variant;
  state.isOpen = true;
}

function request(p: Pending): void {
  // One dialog at a time: a request made while one is open waits its turn.
  if (current) queue.push(p);
  else present(p);
}

/** The reactive dialog state. */
export const dialogState = (): Readonly<DialogState> => state;

export function askConfirm(
  message: string,
  options: { variant?: DialogVariant } = {}
): Promise<boolean> {
  return new Promise((resolve) =>
    request({ settle: resolve, mode: 'confirm', variant: options.variant ?? 'default', message })
  );
}

export function showAlert(message: string): Promise<void> {
  return new Promise((resolve) =>
    request({ settle: () => resolve(), mode: 'alert', variant: 'default', message })
  );
}

/** Settles the open request with the result and closes the dialog. */
export function settleDialog(result: boolean): void {
  const p = current;
  current = undefined;
  state.isOpen = false;
  state.message = '';
  state.variant = 'default';
  p?.settle(result);
  const next = queue.shift();
  if (next) present(next);
}
