// The page runs under a policy without 'unsafe-eval' and without inline scripts: fail the
// build when the bundle would need either.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

const dist = new URL('../../dist/', import.meta.url).pathname
const problems = []

const scripts = readdirSync(join(dist, 'assets')).filter((name) => name.endsWith('.js'))
if (scripts.length !== 1) problems.push(`expected one script, found ${scripts.length}`)
for (const name of scripts) {
  const code = readFileSync(join(dist, 'assets', name), 'utf8')
  for (const pattern of [/\bnew\s+Function\s*\(/, /\bFunction\s*\(\s*["'`]/, /(^|[^.\w$])eval\s*\(/]) {
    const match = code.match(pattern)
    if (match) problems.push(`${name}: ${match[0].trim()} at ${match.index}`)
  }
}

const html = readFileSync(join(dist, 'index.html'), 'utf8')
for (const tag of html.match(/<script\b[^>]*>/g) ?? []) {
  if (!/\bsrc=/.test(tag)) problems.push(`index.html: inline script ${tag}`)
}
if (/\son[a-z]+=/i.test(html)) problems.push('index.html: inline event handler')

if (problems.length) {
  console.error(`check-bundle: the bundle would not run under the page's policy:\n  ${problems.join('\n  ')}`)
  process.exit(1)
}
console.log(`check-bundle: ${scripts.join(', ')} holds no eval or new Function; index.html no inline script`)
