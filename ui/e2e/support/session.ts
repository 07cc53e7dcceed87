import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { type Bridge, type BridgeOptions, startBridge } from './bridge'
import { type OpenPage, openPage } from './browser'

// One page over a fresh data directory, with the core's clock and the page's clock pinned to
// the same instant, so both agree on "today".

/** A Wednesday, 12:00 in Stockholm: far from midnight whatever the season. */
export const WEEKDAY_NOON = '2026-03-11T11:00:00Z'
export const WEEKDAY = '2026-03-11'

export interface SessionOptions extends BridgeOptions {
  /** Open the demo store instead of the live one. */
  demo?: boolean
  /** What the stand-in save dialog answers. */
  savePath?: string
  /** A data directory a test has prepared; a fresh one otherwise. Removed at the end. */
  dataDir?: string
}

export function freshDataDir(): string {
  return mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
}

export interface Session extends OpenPage {
  bridge: Bridge
  dataDir: string
  close(): Promise<number | null>
}

export async function openSession(browser: Browser, origin: string, options: SessionOptions = {}): Promise<Session> {
  const now = 'now' in options ? options.now : WEEKDAY_NOON
  const dataDir = options.dataDir ?? freshDataDir()
  const bridge = startBridge(dataDir, { ...options, now })
  const opened = await openPage(browser, `${origin}/index.html`, {
    bridge,
    savePath: options.savePath,
    now,
    demo: options.demo,
  })
  return {
    ...opened,
    bridge,
    dataDir,
    async close() {
      await opened.context.close()
      const code = await bridge.close()
      rmSync(dataDir, { recursive: true, force: true })
      return code
    },
  }
}

/** The actions the page sent, in order, with their payloads. */
export function sent(bridge: Bridge, action: string) {
  return bridge.calls
    .filter((c) => c.command === 'request' && c.args.action === action)
    .map((c) => c.args as { action: string; payload: Record<string, unknown>; demo: boolean })
}

/** Waits until the Day page has painted its first snapshot. */
export async function dayPage(page: Page): Promise<void> {
  await page.locator('.day-page .stats-grid').waitFor()
}
