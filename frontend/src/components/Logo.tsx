// The logo that suits the page's look: the light picture on the dark futuristic theme,
// the dark one on the light corporate theme. Both are in the page and the body's theme
// class shows one, so the logo follows the look even in windows that never load the
// stored theme.
import { logoFor } from '../shell/theme';

export function Logo({ height }: { height: number }) {
  return (
    <>
      <img className="logo logo-futuristic" src={logoFor('futuristic')} alt="Parlune" height={height} />
      <img className="logo logo-corporate" src={logoFor('corporate')} alt="Parlune" height={height} />
    </>
  );
}
