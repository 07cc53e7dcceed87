import { type Browser, chromium, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import type { Bridge } from './bridge'
import { type PageServer, servePage } from './server'

// Debian's Chromium on a machine with no network: every background service is switched
// off so that nothing tries to reach out.
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export function launchChromium(): Promise<Browser> {
  // Playwright starts the browser on a fresh, empty profile directory of its own.
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: FLAGS })
}

export interface PageHarness {
  browser: Browser
  server: PageServer
}

/** One page server and one Chromium for a whole test file: started before its first test,
 * stopped after its last (after the file's own closing hooks, which may still use them). */
export function usePageHarness(): PageHarness {
  const harness = {} as PageHarness
  beforeAll(async () => {
    harness.server = await servePage()
    harness.browser = await launchChromium()
  })
  afterAll(async () => {
    await harness.browser?.close()
    await harness.server?.close()
  })
  return harness
}

export interface PageOptions {
  /** The page interface, backed by this bridge; none runs the page as a plain web page. */
  bridge?: Bridge
  /** What the stand-in save dialog answers: a path, or none for a cancelled dialog. */
  savePath?: string
  /** Starts the page's clock at this instant (the bridge's `now`); it runs on from there. */
  now?: string
  /** Starts the page in demo mode (the flag in local storage). */
  demo?: boolean
}

export interface OpenPage {
  context: BrowserContext
  page: Page
  /** Console errors and failed requests: under the page's policy there must be none. */
  problems: string[]
}

export async function openPage(browser: Browser, url: string, options: PageOptions = {}): Promise<OpenPage> {
  const context = await browser.newContext({ locale: 'en-US', timezoneId: 'America/New_York' })
  const problems: string[] = []
  const { bridge } = options
  if (bridge) {
    await context.exposeBinding('__morvaleInvoke', async (_source, command: string, args: Record<string, unknown>) => {
      const sent = command === 'save_export' && options.savePath ? { ...args, savePath: options.savePath } : args
      const reply = await bridge.call(command, sent)
      if ('ok' in reply) return { ok: reply.ok }
      // The shell rejects with the error object as JSON text, or with its plain refusal.
      return { error: typeof reply.error === 'string' ? reply.error : JSON.stringify(reply.error) }
    })
    // The same object the desktop shell defines before any page script runs.
    await context.addInitScript(() => {
      const invoke = (window as unknown as { __morvaleInvoke(c: string, a: object): Promise<{ ok?: unknown; error?: string }> })
        .__morvaleInvoke
      ;(window as unknown as { __MORVALE__: unknown }).__MORVALE__ = {
        invoke: (command: string, args: object) =>
          invoke(command, args).then((reply) => ('error' in reply ? Promise.reject(reply.error) : reply.ok)),
      }
    })
  }
  if (options.now) await context.clock.install({ time: new Date(options.now) })
  if (options.demo) await context.addInitScript(() => localStorage.setItem('morvale-demo', 'true'))
  const page = await context.newPage()
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text())
  })
  page.on('pageerror', (error) => problems.push(error.message))
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()}`))
  await page.goto(url)
  return { context, page, problems }
}
