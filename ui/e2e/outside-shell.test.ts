import { expect, test } from 'vitest'
import { openPage, usePageHarness } from './support/browser'

const web = usePageHarness()

test('a plain web page shows the error screen and asks for the desktop app', async () => {
  const { page, problems, context } = await openPage(web.browser, `${web.server.origin}/index.html`)
  await expect.poll(() => page.locator('.toast-error').textContent()).toContain('Öppna Morvale-appen för att fortsätta.')
  expect(await page.locator('.toast-error').getAttribute('role')).toBe('alert')
  expect(await page.locator('.loading-screen').innerText()).toBe('Försök igen')
  expect(await page.locator('.sidebar .nav-item').count()).toBe(4)
  expect(await page.title()).toBe('Morvale')
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('sv')
  expect(problems).toEqual([])
  await context.close()
})

test('the page loads only its own packaged files', async () => {
  web.server.requested.length = 0
  const { page, problems, context } = await openPage(web.browser, `${web.server.origin}/index.html`)
  await page.locator('.toast-error').waitFor()
  await page.waitForLoadState('networkidle')
  // Sorted by kind, not by name: the content hashes in the names have no order of their own.
  const kind = (path: string) => path.replace(/^\/assets\/index-[\w-]+\./, '/assets/index-*.')
  const paths = [...new Set(web.server.requested)].map(kind).sort()
  expect(paths).toEqual(['/assets/index-*.css', '/assets/index-*.js', '/icon.svg', '/index.html'])
  expect(problems).toEqual([])
  await context.close()
})

test('the policy is in force: an inline script does not run', async () => {
  const { page, context } = await openPage(web.browser, `${web.server.origin}/index.html`)
  await page.locator('.toast-error').waitFor()
  const ran = await page.evaluate(async () => {
    const script = document.createElement('script')
    script.textContent = 'window.__inlineRan = true'
    document.body.append(script)
    await new Promise((resolve) => setTimeout(resolve, 50))
    return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true
  })
  expect(ran).toBe(false)
  await context.close()
})
