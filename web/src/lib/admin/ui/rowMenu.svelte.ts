// One open row menu per section: the "⋯" of the open row closes it, another row's
// moves it there, and any other press in the window closes it.
export interface MenuItem {
  label: string;
  danger?: boolean;
  action: () => void;
}

export class RowMenu {
  open: string | undefined = $state(undefined);

  toggle(key: string): void {
    this.open = this.open === key ? undefined : key;
  }

  close(): void {
    this.open = undefined;
  }

  /** Closes the menu on any press in the window; call from an effect, returns the cleanup. */
  listen(): () => void {
    const close = () => this.close();
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }
}

/** A row's menu items: those its state does not offer (`false`) are left out. */
export function menuItems(...items: (MenuItem | false)[]): MenuItem[] {
  return items.filter((item): item is MenuItem => item !== false);
}
