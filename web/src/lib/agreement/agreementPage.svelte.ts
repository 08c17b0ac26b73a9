// The agreement page's state: the status and signing request, the signing wizard and
// the PDF. The backend alone decides who may view or sign.
import { seg, type AdminAnswer, type AdminApi } from '../admin/adminApi';
import { documentHashes, stepCount, type AgreementDocument } from './documents';
import type { AgreementQuote } from './quote';

export interface SigningRequest {
  signing_request_id: string;
  can_sign: boolean;
  fields: {
    customer_name?: string;
    purchaser_name?: string;
    purchaser_email?: string;
    purchaser_title?: string;
    purchaser_phone?: string;
  };
  invoice_reference?: string;
  documents: AgreementDocument[];
  quote?: AgreementQuote;
  signed?: { signed_at: string };
  uploaded?: boolean;
  revoked?: boolean;
  template?: { title?: string };
  pdf_filename?: string;
}

export interface AgreementEnvironment {
  api: AdminApi;
  /** The PDF of a signing request (a signed request of its own: the answer is no JSON). */
  fetchPdf(path: string): Promise<Response>;
  /** Runs after the page has been redrawn and two animation frames have passed. */
  afterRedraw(run: () => void): void;
}

function failure(answer: AdminAnswer, fallback: string): Error {
  return new Error(typeof answer.error === 'string' && answer.error ? answer.error : fallback);
}

function readRequest(answer: AdminAnswer): SigningRequest {
  const r = answer as unknown as SigningRequest;
  return {
    ...r,
    can_sign: r.can_sign === true,
    fields: r.fields && typeof r.fields === 'object' ? r.fields : {},
    documents: Array.isArray(r.documents) ? r.documents : []
  };
}

export type Notice = { kind: 'signed_other' | 'not_signer'; name: string };

export class AgreementPage {
  loading = $state(true);
  failed = $state(false);
  trial = $state(false);
  notice: Notice | undefined = $state(undefined);
  request: SigningRequest | undefined = $state.raw(undefined);
  signerName = $state('');
  title = $state('');
  phone = $state('');
  invoiceReference = $state('');
  step = $state(0);
  furthest = $state(0);
  confirmed = $state(false);
  previewBusy = $state(false);
  signing = $state(false);
  pdfBusy = $state(false);
  detailsError: '' | 'missing' | 'failed' = $state('');
  signError: '' | 'missing' | 'failed' = $state('');
  pdfError = $state(false);
  documentsChanged = $state(false);
  #tenantId: string | undefined;

  constructor(readonly env: AgreementEnvironment) {}

  get documentCount(): number {
    return this.request?.documents.length ?? 0;
  }

  get total(): number {
    return stepCount(this.documentCount);
  }

  #fill(r: SigningRequest) {
    this.title = r.fields.purchaser_title ?? '';
    this.phone = r.fields.purchaser_phone ?? '';
    this.invoiceReference = r.invoice_reference ?? '';
  }

  #detailsQuery(): string {
    return `?${new URLSearchParams({
      purchaser_title: this.title.trim(),
      purchaser_phone: this.phone.trim()
    })}`;
  }

  async #getRequest(id: string, query = ''): Promise<SigningRequest> {
    const answer = await this.env.api.get(`/signing-requests/${seg(id)}${query}`);
    if (answer._status !== 200) throw failure(answer, 'load failed');
    return readRequest(answer);
  }

  async load(tenantId: string): Promise<void> {
    this.#tenantId = tenantId;
    this.loading = true;
    this.failed = false;
    this.trial = false;
    this.notice = undefined;
    try {
      const status = await this.env.api.get(`/tenants/${seg(tenantId)}/agreement`);
      if (status._status !== 200) throw failure(status, 'status failed');
      if (tenantId !== this.#tenantId) return;
      if (status.status === 'trial') {
        this.trial = true;
        return;
      }
      if (status.can_view === false) {
        this.notice =
          status.status === 'signed'
            ? { kind: 'signed_other', name: String(status.signed_by_name ?? '') }
            : { kind: 'not_signer', name: String(status.signer_name ?? '') };
        return;
      }
      this.signerName = String(status.signer_name ?? '');
      const request = await this.#getRequest(String(status.signing_request_id ?? ''));
      if (tenantId !== this.#tenantId) return;
      this.request = request;
      this.#fill(request);
    } catch (error) {
      console.warn('[agreement] load failed', error);
      if (tenantId === this.#tenantId) this.failed = true;
    } finally {
      if (tenantId === this.#tenantId) this.loading = false;
    }
  }

  /** Whether the wizard shows. */
  get wizard(): boolean {
    return !!this.request?.can_sign && !this.loading && !this.failed;
  }

  goTo(step: number): void {
    if (typeof document !== 'undefined') (document.activeElement as HTMLElement | null)?.blur?.();
    this.step = step;
    if (step > this.furthest) this.furthest = step;
    this.env.afterRedraw(() => {
      if (typeof window !== 'undefined') window.scrollTo(0, 0);
    });
  }

  get detailsMissing(): boolean {
    return this.title.trim() === '' || this.phone.trim() === '';
  }

  async detailsNext(): Promise<void> {
    if (this.previewBusy || !this.request) return;
    this.detailsError = '';
    if (this.detailsMissing) {
      this.detailsError = 'missing';
      return;
    }
    this.previewBusy = true;
    try {
      this.request = await this.#getRequest(this.request.signing_request_id, this.#detailsQuery());
      this.furthest = 0;
      this.goTo(2);
    } catch (error) {
      console.warn('[agreement] preview failed', error);
      this.detailsError = 'failed';
    } finally {
      this.previewBusy = false;
    }
  }

  async sign(): Promise<void> {
    const request = this.request;
    if (this.signing || !request) return;
    this.signError = '';
    if (this.detailsMissing) {
      this.signError = 'missing';
      return;
    }
    this.signing = true;
    try {
      const answer = await this.env.api.post(
        `/signing-requests/${seg(request.signing_request_id)}/sign`,
        {
          fields: { purchaser_title: this.title.trim(), purchaser_phone: this.phone.trim() },
          document_hashes: documentHashes(request.documents),
          invoice_reference: this.invoiceReference.trim()
        }
      );
      if (answer._status === 409) {
        const fresh = await this.#getRequest(request.signing_request_id, this.#detailsQuery());
        this.request = fresh;
        if (fresh.can_sign) {
          this.documentsChanged = true;
          this.confirmed = false;
          this.furthest = 0;
          this.goTo(2);
        }
        return;
      }
      if (answer._status !== 200) throw failure(answer, 'sign failed');
      this.documentsChanged = false;
      this.request = await this.#getRequest(request.signing_request_id);
      if (typeof window !== 'undefined') window.scrollTo(0, 0);
    } catch (error) {
      console.warn('[agreement] sign failed', error);
      this.signError = 'failed';
    } finally {
      this.signing = false;
    }
  }

  /** The PDF as a blob of type "application/pdf", whatever type the answer names. */
  async #pdf(): Promise<Blob> {
    const request = this.request;
    if (!request) throw new Error('no signing request');
    const query = request.can_sign ? this.#detailsQuery() : '';
    const response = await this.env.fetchPdf(
      `/signing-requests/${seg(request.signing_request_id)}/pdf${query}`
    );
    if (response.status < 200 || response.status > 299)
      throw new Error(`pdf failed: ${response.status}`);
    return new Blob([await response.arrayBuffer()], { type: 'application/pdf' });
  }

  /** Produces the PDF, one at a time; a press while one is produced does nothing. */
  async producePdf(use: (blob: Blob) => void, onFail: (error: unknown) => void): Promise<void> {
    if (this.pdfBusy || !this.request) return;
    this.pdfBusy = true;
    this.pdfError = false;
    try {
      use(await this.#pdf());
    } catch (error) {
      this.pdfError = true;
      onFail(error);
    } finally {
      this.pdfBusy = false;
    }
  }
}
