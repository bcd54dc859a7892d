import { MainSession } from '../screens/MainSession';
import type { WindowProps } from './windowProps';

export function MainWindow({ bridge, mode, shell }: WindowProps) {
  return <MainSession bridge={bridge} mode={mode} shell={shell} />;
}
