import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { type Bridge, startBridge } from './support/bridge'
import { type OpenPage, openPage, usePageHarness } from './support/browser'

// Every page on the demo store at the window's default and minimum sizes, in both languages:
// no sideways scrolling, no text wider than its control, no serious accessibility fault; and
// the style sheet's own rules where a browser can see them. The same layout checks run in the
// real WebKitGTK window (desktop/tests/window/test_pages.py).

const CHECKS = readFileSync(fileURLToPath(new URL('./support/layout-checks.js', import.meta.url)), 'utf8')
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const ARTIFACTS = fileURLToPath(new URL('../../artifacts/', import.meta.url))

const SIZES = [
  { width: 1360, height: 900 },
  { width: 920, height: 660 },
]
const LANGUAGES = ['sv', 'en'] as const
const PAGES = ['day', 'insights', 'clients', 'settings'] as const

// Contrast findings that the design's own colours decide, by foreground on background; each
// is listed in artifacts/contrast.txt after a run.
const DESIGN_CONTRAST = new Set<string>([])

const web = usePageHarness()
let dataDir: string
let bridge: Bridge
let opened: OpenPage
const contrast = new Set<string>()

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'morvale-layout-'))
  bridge = startBridge(dataDir)
  opened = await openPage(web.browser, `${web.server.origin}/index.html`, { bridge })
  const { page } = opened
  await page.locator('main h1').waitFor()
  await page.locator('.demo-link').click()
  await page.locator('.demo-banner').waitFor()
  await page.locator('main h1').waitFor()
})

afterAll(async () => {
  if (contrast.size > 0) {
    mkdirSync(ARTIFACTS, { recursive: true })
    writeFileSync(join(ARTIFACTS, 'contrast.txt'), `${[...contrast].sort().join('\n')}\n`)
  }
  await opened?.context.close()
  expect(await bridge?.close()).toBe(0)
  rmSync(dataDir, { recursive: true, force: true })
})

async function settle(page: Page) {
  await page.locator('.loading-screen').waitFor({ state: 'detached' })
  await page.locator('.page-wrap').first().waitFor()
}

async function chooseLanguage(page: Page, language: string) {
  if ((await page.evaluate(() => document.documentElement.lang)) === language) return
  await page.locator('.language-control select').selectOption(language)
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(language)
  await settle(page)
}

async function openView(page: Page, view: string) {
  await page.locator(`.nav-item[data-view="${view}"]`).click()
  await expect.poll(() => page.locator('.nav-item.active').getAttribute('data-view')).toBe(view)
  await settle(page)
}

/** The layout checks' findings, and axe's serious and critical ones but known contrast. */
async function faults(page: Page, where: string): Promise<string[]> {
  const found: string[] = ((await page.evaluate(CHECKS)) as string[]).map((f) => `${where}: ${f}`)
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE)
  const result = (await page.evaluate(() =>
    (window as unknown as { axe: { run(o: object): Promise<unknown> } }).axe.run({
      resultTypes: ['violations'],
      // The timeline rows' and chart bars' accessible names are fixed texts of their own
      // (name, start and length; weekday and time) that differ from what they show on purpose.
      rules: { 'label-content-name-mismatch': { enabled: false } },
    }),
  )) as {
    violations: {
      id: string
      impact: string
      nodes: { target: string[]; any: { data?: { fgColor?: string; bgColor?: string } }[] }[]
    }[]
  }
  for (const violation of result.violations) {
    if (violation.impact !== 'serious' && violation.impact !== 'critical') continue
    for (const node of violation.nodes) {
      if (violation.id === 'color-contrast') {
        const data = node.any[0]?.data
        const pair = `${data?.fgColor} on ${data?.bgColor}`
        contrast.add(`${pair}: ${node.target.join(' ')}`)
        if (DESIGN_CONTRAST.has(pair)) continue
      }
      found.push(`${where}: ${violation.id} at ${node.target.join(' ')}`)
    }
  }
  return found
}

describe.each(SIZES)('at $width x $height', ({ width, height }) => {
  test.each(LANGUAGES)('every page and dialog in %s fits and has names for everything', async (language) => {
    const { page } = opened
    await page.setViewportSize({ width, height })
    await chooseLanguage(page, language)
    const found: string[] = []
    for (const view of PAGES) {
      await openView(page, view)
      found.push(...(await faults(page, `${view} ${language} ${width}`)))
    }
    await openView(page, 'day')
    await page.locator('.timeline-row').first().click()
    await page.locator('dialog.modal[open]').waitFor()
    found.push(...(await faults(page, `entry editor ${language} ${width}`)))
    await page.locator('dialog.modal[open] .modal-header .icon-button').click()
    await openView(page, 'clients')
    await page.locator('.card-actions .icon-button').first().click()
    await page.locator('dialog.modal[open]').waitFor()
    found.push(...(await faults(page, `client dialog ${language} ${width}`)))
    await page.locator('dialog.modal[open] .modal-header .icon-button').click()
    expect(found).toEqual([])
  })
})

describe("the sheet's own rules", () => {
  const px = (value: string) => Number.parseFloat(value)

  test('the design tokens stand on the root element', async () => {
    const tokens = {
      '--bg': '#f3f3f5',
      '--paper': '#ffffff',
      '--ink': '#17171a',
      '--muted': '#45454c',
      '--line': '#b8b8c0',
      '--olive': '#264731',
      '--olive-dark': '#193522',
      '--pale': '#f0f0f2',
      '--radius': '15px',
      '--accent-blue': '#315f94',
      '--accent-blue-pale': '#edf4fc',
      '--accent-violet': '#71508f',
      '--accent-violet-pale': '#f2edf8',
      '--accent-clay': '#965735',
      '--accent-clay-pale': '#fcf0e7',
      '--accent-amber': '#8a621d',
    }
    const { page } = opened
    // The build's minifier may write #ffffff as #fff: the same colour.
    const long = (value: string) => value.replace(/^#([0-9a-f])([0-9a-f])([0-9a-f])$/i, '#$1$1$2$2$3$3')
    const values = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement)
      return Object.fromEntries(names.map((name) => [name, root.getPropertyValue(name).trim()]))
    }, Object.keys(tokens))
    for (const name of Object.keys(values)) values[name] = long(values[name])
    expect(values).toEqual(tokens)
    const root = await page.evaluate(() => {
      const style = getComputedStyle(document.body)
      return { font: getComputedStyle(document.documentElement).fontFamily, background: style.backgroundColor }
    })
    expect(root).toEqual({
      font: '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
      background: 'rgb(243, 243, 245)',
    })
    // Light theme only: a dark system scheme changes nothing.
    await page.emulateMedia({ colorScheme: 'dark' })
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(243, 243, 245)')
    await page.emulateMedia({ colorScheme: 'light' })
  })

  test.each([
    [1600, 224],
    [1360, 224],
    [1200, 195],
    [1100, 195],
    [1000, 175],
    [920, 175],
    [800, 68],
    [500, 68],
  ])('at %i px the fixed sidebar is %i px wide and the content starts after it', async (width, sidebar) => {
    const { page } = opened
    await page.setViewportSize({ width, height: 800 })
    await openView(page, 'insights')
    const layout = await page.evaluate(() => {
      const bar = document.querySelector('.sidebar') as HTMLElement
      const main = document.querySelector('.main-content') as HTMLElement
      return {
        position: getComputedStyle(bar).position,
        width: bar.getBoundingClientRect().width,
        height: bar.getBoundingClientRect().height,
        content: main.getBoundingClientRect().left,
      }
    })
    expect(layout).toEqual({ position: 'fixed', width: sidebar, height: 800, content: sidebar })
  })

  test('at 1100 px the day aside moves below the timeline while the insights and settings asides stay beside', async () => {
    const { page } = opened
    await page.setViewportSize({ width: 1100, height: 800 })
    await openView(page, 'day')
    const day = await page.evaluate(() => {
      const rect = (selector: string) => (document.querySelector(selector) as HTMLElement).getBoundingClientRect()
      return { timelineBottom: rect('.timeline-panel').bottom, asideTop: rect('.day-aside').top }
    })
    expect(day.asideTop).toBeGreaterThan(day.timelineBottom)
    for (const [view, aside] of [
      ['insights', '.insights-aside'],
      ['settings', '.settings-aside'],
    ]) {
      await openView(page, view)
      expect(await page.locator(aside).evaluate((e) => e.getBoundingClientRect().width)).toBe(250)
    }
  })

  test.each([
    [1360, true],
    [920, true],
    [541, true],
    [540, false],
  ])('at %i px the timeline search and the match reasons show: %s', async (width, shown) => {
    const { page } = opened
    await page.setViewportSize({ width, height: 800 })
    await openView(page, 'day')
    for (const selector of ['.activity-search', '.match-reason']) {
      expect(await page.locator(selector).first().isVisible()).toBe(shown)
    }
  })

  test('a dialog is 560 px wide, narrower than the viewport less 40 px, over a blurred backdrop', async () => {
    const { page } = opened
    await openView(page, 'day')
    for (const [width, expected] of [
      [1360, 560],
      [560, 520],
    ]) {
      await page.setViewportSize({ width, height: 800 })
      await page.locator('.timeline-row').first().click()
      const dialog = page.locator('dialog.modal[open]')
      await dialog.waitFor()
      const look = await dialog.evaluate((element) => {
        const backdrop = getComputedStyle(element, '::backdrop')
        return {
          width: element.getBoundingClientRect().width,
          display: getComputedStyle(element).display,
          direction: getComputedStyle(element).flexDirection,
          backdrop: backdrop.backgroundColor,
          blur: backdrop.backdropFilter,
          bodyScrolls: getComputedStyle(element.querySelector('.form-body') as Element).overflowY,
        }
      })
      expect(look).toEqual({
        width: expected,
        display: 'flex',
        direction: 'column',
        backdrop: 'rgba(48, 48, 48, 0.22)',
        blur: 'blur(3px)',
        bodyScrolls: 'auto',
      })
      await page.locator('dialog.modal[open] .modal-header .icon-button').click()
    }
  })

  test('disabled buttons are opaque and grey, not faded', async () => {
    const { page } = opened
    const looks = await page.evaluate(() => {
      const probe = (className: string) => {
        const button = document.createElement('button')
        button.className = className
        button.disabled = true
        button.textContent = 'x'
        document.body.appendChild(button)
        const style = getComputedStyle(button)
        const look = [style.opacity, style.backgroundColor, style.color, style.boxShadow].join(' / ')
        button.remove()
        return look
      }
      return ['button primary', 'button secondary', 'button subtle', 'icon-button'].map(probe)
    })
    expect(looks).toEqual([
      '1 / rgb(228, 228, 231) / rgb(85, 85, 94) / none',
      '1 / rgb(228, 228, 231) / rgb(85, 85, 94) / none',
      '1 / rgb(235, 235, 235) / rgb(109, 109, 109) / none',
      '1 / rgb(235, 235, 235) / rgb(109, 109, 109) / none',
    ])
  })

  test('keyboard focus shows the outline, a mouse click does not', async () => {
    const { page } = opened
    await page.setViewportSize({ width: 1360, height: 900 })
    await openView(page, 'insights')
    const outline = () =>
      page.evaluate(() => {
        const style = getComputedStyle(document.activeElement as Element)
        return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`
      })
    await page.locator('.nav-item[data-view="clients"]').click()
    await page.locator('.nav-item[data-view="clients"]').focus()
    expect(await outline()).toMatch(/^none /)
    await page.locator('.nav-item[data-view="insights"]').click()
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe('BUTTON')
    expect(await outline()).toBe('solid 3px rgb(111, 111, 111) 3px')
  })

  test('with reduced motion asked for, animations and transitions last 0.01 ms', async () => {
    const { page } = opened
    const timing = () =>
      page.evaluate(() => {
        const probe = document.createElement('span')
        probe.className = 'spin'
        document.body.appendChild(probe)
        const button = document.querySelector('.button') as Element
        const times = [getComputedStyle(probe).animationDuration, getComputedStyle(button).transitionDuration.split(',')[0]]
        probe.remove()
        return times.map((time) => Number.parseFloat(time) * (time.endsWith('ms') ? 1 : 1000))
      })
    expect(await timing()).toEqual([1000, 150])
    await page.emulateMedia({ reducedMotion: 'reduce' })
    expect(await timing()).toEqual([0.01, 0.01])
    await page.emulateMedia({ reducedMotion: 'no-preference' })
  })

  test('success and error toasts sit at one place, centred over the content above everything', async () => {
    const { page } = opened
    // The toast in place: the transition classes stay on until its transition has ended.
    const shown = (target: Page, toast: string) =>
      target.locator(`${toast}:not(.toast-enter-active):not(.toast-leave-active)`)
    const place = (target: Page) =>
      target.locator('.toast').evaluate((toast) => {
        const rect = toast.getBoundingClientRect()
        return {
          centre: Math.round(rect.left + rect.width / 2),
          bottom: Math.round(innerHeight - rect.bottom),
          layer: getComputedStyle(toast).zIndex,
        }
      })
    for (const [width, sidebar] of [
      [1360, 224],
      [920, 175],
    ]) {
      await page.setViewportSize({ width, height: 800 })
      await openView(page, 'settings')
      await page.locator('.settings-aside .button.subtle').click()
      await shown(page, '.toast:not(.toast-error)').waitFor()
      const success = await place(page)
      expect(success).toEqual({ centre: Math.round(sidebar + (width - sidebar) / 2), bottom: 26, layer: '1000' })
      // Outside the shell the first load fails with an error toast.
      const plain = await openPage(web.browser, `${web.server.origin}/index.html`)
      await plain.page.setViewportSize({ width, height: 800 })
      await shown(plain.page, '.toast-error').waitFor()
      expect(await place(plain.page)).toEqual(success)
      await plain.context.close()
    }
  })
})
