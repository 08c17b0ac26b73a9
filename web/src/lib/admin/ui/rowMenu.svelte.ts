// One open row menu per section: the "⋯" of the open row closes it, another row's
// moves it there, and any other press in the window closes it.
export class RowMenu {
  open: string | undefined = $state(undefined);

  toggle(key: string): void {
    this.open = this.open === key ? undefined : key;
  }

  close(): void {
    this.open = undefined;
  }
}
