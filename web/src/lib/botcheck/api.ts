// The bot-check vendor's three calls, as its script and our framed stand-in for it
// in the desktop window offer them.
export interface BotCheckApi {
  render(element: HTMLElement, options: Record<string, unknown>): string;
  remove(id: string): void;
  reset(id: string): void;
}
