/** Deployment settings: every outside host, domain and browser key of the web interface. */
export interface Settings {
  /** Backend origins that the desktop program falls back to, and the demo backend. */
  wellKnownOrigins: { default: string; demo: string };
  /** Port of the backend that pages served from "localhost" or "127.0.0.1" call. */
  loopbackBackendPort: number;
  /** The two main domains: the Norwegian and the international one (no leading dot). */
  mainDomains: { no: string; intl: string };
  /** Back-office hosts of the international domain. */
  backOfficeHost: string;
  betaBackOfficeHost: string;
  /** Development hosts and their backends. */
  devAppHost: string;
  devBackOfficeHost: string;
  devBackendOrigin: string;
  secondDevHost: string;
  secondDevBackendOrigin: string;
  /** Preview domain: "<label>.<previewDomain>" pages talk to "<label>-api.<previewDomain>". */
  previewDomain: string;
  /** Preview deployments that talk to the Norwegian beta backend. */
  previewDeploymentDomain: string;
  norwegianBetaBackendOrigin: string;
  /** Preview deployments of the demo. */
  demoPreviewDeploymentDomain: string;
  /** The DE market's production web host. */
  deMarketHost: string;
  /** The beta web host (links the beta manifest). */
  betaWebHost: string;
  /** The product's public web site (address). */
  publicWebSite: string;
  /** Analytics of demo runs. */
  analyticsHost: string;
  analyticsScriptId: string;
  /** Map service: API origin, style id and browser key. */
  mapServiceOrigin: string;
  mapStyleId: string;
  mapServiceKey: string;
  /** Browser key of the web map API of the area editor's place search (39 characters). */
  googleMapsBrowserKey: string;
  /** Bot check: the vendor's script host (origin) and the production site key (24 characters). */
  botCheckScriptHost: string;
  botCheckSiteKey: string;
  /** Kartverket's topographic map services: the WMTS tile cache and the WMS (origins). */
  kartverketWmtsOrigin: string;
  kartverketWmsOrigin: string;
  /** The credit the topographic base map shows for the data those origins serve. */
  kartverketAttribution: string;
  /** Terrain heights: Kartverket's point-elevation endpoint and the tile service's elevation base URL. */
  kartverketElevationUrl: string;
  mapServiceElevationUrl: string;
  /** The weather service's forecast and archive endpoints (full URLs). */
  windForecastUrl: string;
  windArchiveUrl: string;
  /**
   * The origins of the storage that the backend's signed blob addresses (photos, floor
   * plans) point to: the desktop window's pages may connect only to named origins.
   */
  storageOrigins: string[];
  /** The service's support address and the provider's contact address (e-mail). */
  supportAddress: string;
  contactAddress: string;
}
