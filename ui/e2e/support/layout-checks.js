// The layout checks that run in the page itself, in Chromium and in the real WebKitGTK window
// alike; one expression whose value is the list of findings (empty when all is well):
// the page must not scroll sideways, and no text may overflow the control or cell that holds
// it (an element whose content is wider than its own box). Hidden elements and text kept for
// screen readers are left out; an ellipsis cut inside its own box is not an overflow.
(() => {
  const findings = []
  const describe = (element) => {
    const classes = typeof element.className === 'string' && element.className.trim()
    const text = (element.textContent || element.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ')
    return `${element.tagName.toLowerCase()}${classes ? `.${classes.split(/\s+/).join('.')}` : ''} "${text.slice(0, 40)}"`
  }
  const page = document.scrollingElement || document.documentElement
  if (page.scrollWidth > page.clientWidth) {
    findings.push(`the page scrolls sideways: ${page.scrollWidth} > ${page.clientWidth}`)
  }
  for (const element of document.querySelectorAll('button, label, th, td, summary, .button, .field, .nav-item')) {
    if (element.getClientRects().length === 0 || element.closest('.sr-only')) continue
    const style = getComputedStyle(element)
    if (style.display === 'inline' || style.visibility === 'hidden') continue
    if (element.scrollWidth > element.clientWidth + 1) {
      findings.push(`${describe(element)} overflows its box: ${element.scrollWidth} > ${element.clientWidth}`)
    }
  }
  return findings
})()
