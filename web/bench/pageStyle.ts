import type { BrowserContext } from 'playwright-core';

/**
 * BENCH_CSS=<rules> adds a style sheet to every page of the context: what a figure costs
 * without a part of the page (".symbol-layer img { display: none }") shows what that part costs.
 */
export async function addBenchStyle(context: BrowserContext): Promise<void> {
  if (!process.env.BENCH_CSS) return;
  await context.addInitScript((css) => {
    document.addEventListener('DOMContentLoaded', () => {
      const st = document.createElement('style');
      st.textContent = css;
      document.head.appendChild(st);
    });
  }, process.env.BENCH_CSS);
}
