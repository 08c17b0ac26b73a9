// The top band's shared state: the raised notices (the newest raised one shows) and the
// demo and locked banners.
import { ServerReachability, type Reachability } from '../requests/reachability';
import * as m from '../i18n/messages';

export interface Notice {
  source: string;
  message: string;
  seq: number;
}

export class NoticeBoard {
  raised = $state<Map<string, Notice>>(new Map());
  lastSeq = 0;

  /** Raises, changes or (without a message) clears the source's notice. */
  set(source: string, message: string | undefined): void {
    const known = this.raised.get(source);
    if (message === undefined) {
      if (!known) return;
      const next = new Map(this.raised);
      next.delete(source);
      this.raised = next;
      return;
    }
    if (known?.message === message) return;
    // A changed message keeps its place in the order.
    const seq = known ? known.seq : ++this.lastSeq;
    this.raised = new Map(this.raised).set(source, { source, message, seq });
  }

  get current(): Notice | undefined {
    let best: Notice | undefined;
    for (const notice of this.raised.values()) if (!best || notice.seq > best.seq) best = notice;
    return best;
  }
}

export type LockReason = 'archived' | 'ended';

export interface LockedBanner {
  reason: LockReason;
  onRelease?: () => Promise<void> | void;
}

export class AppBannerState {
  demo = $state(false);
  locked = $state<LockedBanner | undefined>(undefined);
}

/** The page's notices and banners. */
export const noticeBoard = new NoticeBoard();
export const appBanners = new AppBannerState();

/** The reachability notices: "network" while unreachable, "server" while failing. */
export function reachabilityNotices(
  board: NoticeBoard,
  state: Reachability,
  texts: { network: string; server: string } = {
    network: m.notice_unreachable(),
    server: m.notice_server_error()
  }
): void {
  board.set('network', state === 'unreachable' ? texts.network : undefined);
  board.set('server', state === 'failing' ? texts.server : undefined);
}

/** Follows the server's reachability for the page's life; answers the unsubscribe. */
export function followReachability(board: NoticeBoard = noticeBoard): () => void {
  return ServerReachability.subscribe(({ current }) => reachabilityNotices(board, current));
}
