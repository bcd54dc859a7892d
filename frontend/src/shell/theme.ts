import logoLight from '../assets/logo-light.svg';
import logoDark from '../assets/logo-dark.svg';

export type Theme = 'futuristic' | 'corporate';

export const defaultTheme: Theme = 'futuristic';

// A stored theme text as a theme; anything unknown is the default.
export function normaliseTheme(value: unknown): Theme {
  return value === 'corporate' ? 'corporate' : defaultTheme;
}

// The body carries "theme-<name>" for the chosen theme and no other theme class.
export function applyTheme(body: HTMLElement, theme: Theme): void {
  for (const name of [...body.classList]) {
    if (name.startsWith('theme-')) body.classList.remove(name);
  }
  body.classList.add(`theme-${theme}`);
}

// The light logo goes on the dark futuristic look, the dark logo on the light corporate one.
export function logoFor(theme: Theme): string {
  return theme === 'corporate' ? logoDark : logoLight;
}
