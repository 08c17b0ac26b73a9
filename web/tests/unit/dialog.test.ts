import { describe, expect, it } from 'vitest';
import { askConfirm, dialogState, settleDialog, showAlert } from '../../src/lib/ui/dialog.svelte';

describe('dialog', () => {
  it('confirm settles with the answer and closes', async () => {
    const answer = askConfirm('Delete?', { variant: 'destructive' });
    expect(dialogState()).toMatchObject({
      isOpen: true,
      message: 'Delete?',
      mode: 'confirm',
      variant: 'destructive'
    });
    settleDialog(false);
    await expect(answer).resolves.toBe(false);
    expect(dialogState()).toMatchObject({ isOpen: false, message: '', variant: 'default' });
  });

  it('a request made while one is open waits its turn', async () => {
    const first = showAlert('Saved');
    const second = askConfirm('Leave?');
    expect(dialogState()).toMatchObject({ message: 'Saved', mode: 'alert' });
    settleDialog(true);
    await expect(first).resolves.toBeUndefined();
    expect(dialogState()).toMatchObject({ isOpen: true, message: 'Leave?', mode: 'confirm' });
    settleDialog(true);
    await expect(second).resolves.toBe(true);
  });
});
