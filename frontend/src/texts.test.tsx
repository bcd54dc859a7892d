// Every quoted text of the user interface, as each window shows it in the state that
// shows it: visible texts, and the titles, labels, placeholders and picture texts of
// controls.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from './App';
import type { BridgeClient } from './bridge/client';
import type { RuntimeMode } from './bridge/types';
import { bridgeWith, button, click, flush, render, shownTexts, type Rendered } from './testing/render';
import type { FakeBridge } from './session/testDoubles';

const none: RuntimeMode = { widget: false, controlSocket: '', peerId: '', role: '' };
let shown: Rendered | null = null;

afterEach(() => {
  shown?.unmount();
  shown = null;
});

async function renderApp(mode: RuntimeMode, results: Record<string, (...args: unknown[]) => unknown> = {}) {
  const bridge = bridgeWith({
    GetRuntimeMode: () => mode,
    GetState: () => ({ myId: '', connected: false, status: 'idle' }),
    GetDeviceDirectory: () => ({ savedDevices: [], recentDevices: [] }),
    GetScreenConfig: () => ({ fps: 15, quality: 60 }),
    GetAudioDevices: () => ({ input: ['Default', 'Mic A'], output: ['Default', 'Speakers B'] }),
    GetServicePassword: () => '',
    ...results,
  });
  shown = await render(<App bridge={bridge as unknown as BridgeClient} />);
  await flush();
  return { bridge, container: shown.container };
}

function expectShown(container: Element, quoted: string[]) {
  const texts = shownTexts(container);
  expect(quoted.filter((q) => !texts.has(q))).toEqual([]);
}

async function emit(bridge: FakeBridge, event: string, arg: unknown) {
  await act(async () => bridge.emit(event, arg));
  await flush();
}

describe('main window texts', () => {
  it.each([
    [
      'futuristic, waiting for the server',
      'futuristic',
      '',
      [
        'Enterprise', 'Ayarlar', 'Parlune', 'Cihazınız', 'Bağlantı için hazır', 'AKTİF', 'Erişim Kodu', '........',
        'Kopyala', 'Uzak cihaz sunucusuna bağlaniyor...', 'Uzak Cihaza Bağlan', 'Erişim kodu girin', 'A1B2C3D4',
        'Kaydet', 'Bağlan', 'Son Oturumlar', '0 cihaz', 'Henuz bağlantı geçmişi yok.', 'Kayıtlı Cihazlar',
        '0 kayıt', 'Henuz kayıtlı cihaz yok.', 'Sunucu bekleniyor.', 'parlune v1.0.0 - Enterprise',
      ],
    ],
    ['futuristic, with a code', 'futuristic', 'MINE2345', ['MINE2345', 'Bu sabit kod cihazınıza özeldir.', 'Bağlantı için hazır.']],
    [
      'corporate, waiting for the server',
      'corporate',
      '',
      [
        'Parlune', 'Enterprise', 'Ayarlar', 'Cihazınız', 'Uzak bağlantı almaya hazır', 'Aktif', 'Erişim Kodu',
        '········', 'Kopyala', 'Bağlantı sunucusu bekleniyor...', 'Uzak Cihaza Bağlan',
        'Bağlanmak istediğiniz cihazın kodunu girin', 'Kaydet', 'Bağlan', 'Henüz bağlantı geçmişi bulunmuyor.',
        'Henüz kayıtlı cihaz bulunmuyor.', 'parlune v1.0.0 · Enterprise',
      ],
    ],
    ['corporate, with a code', 'corporate', 'MINE2345', ['Bu kod cihazınıza özeldir ve güvenlidir.']],
  ])('%s', async (_name, theme, myId, quoted) => {
    const { container } = await renderApp(none, {
      GetThemeSettings: () => theme,
      GetState: () => ({ myId, connected: false, status: 'idle' }),
    });
    expectShown(container, quoted);
  });

  it('device cards in both layouts', async () => {
    const directory = {
      savedDevices: [{ id: 'SAVED234', name: 'Ofis', addedAt: '', lastConnectedAt: '' }],
      recentDevices: [{ id: 'OTHER567', name: 'Ev', lastConnectedAt: 'dün' }],
    };
    const { container } = await renderApp(none, { GetDeviceDirectory: () => directory });
    expectShown(container, ['PC', 'Ofis', 'SAVED234', 'Son bağlantı Henuz bağlanmadı', 'Seç', 'Düzenle', 'Sil', 'Ev', 'OTHER567', 'dün', '1 cihaz', '1 kayıt']);
    shown!.unmount();
    const corporate = await renderApp(none, { GetDeviceDirectory: () => directory, GetThemeSettings: () => 'corporate' });
    expectShown(corporate.container, ['Son bağlantı: Henuz bağlanmadı', 'Ofis sil', 'Ev kaydet', 'Seç', 'Düzenle']);
  });

  it('portable banner, error banner and update overlay', async () => {
    const { container, bridge } = await renderApp(none, {
      IsPortable: () => true,
      GetState: () => ({ myId: 'MINE2345', connected: false, status: 'error', error: 'Sunucuya ulaşılamadı' }),
    });
    expectShown(container, ['Şuanda portable sürümdesiniz. Kurulum yapmak ister misiniz?', 'Kurulum Yap', 'Sunucuya ulaşılamadı']);
    await emit(bridge, 'update:status', { active: true, message: '' });
    expectShown(container, ['Guncelleme Suruyor', 'Lutfen bekleyin...']);
    expect(container.querySelector('.update-lock')).not.toBeNull();
    await emit(bridge, 'update:status', { active: true, message: 'Yeni surum indiriliyor...', error: true });
    expectShown(container, ['Guncelleme Baslatilamadi', 'Yeni surum indiriliyor...']);
    await emit(bridge, 'update:status', { active: false, message: 'Guncelleme baslatilamadi.', error: true });
    expect(container.querySelector('.update-lock')).toBeNull();
  });
});

describe('settings dialog texts', () => {
  const tabs: [string, string, string[]][] = [
    [
      'futuristic',
      'Ses',
      [
        'Ayarlar', 'Kapat', 'Ses', 'Tema', 'Şifre', 'Güncelleme', 'Ses Ayarları', 'Ses aktarımını kalıcı olarak devre dışı bırak',
        'Ses Aktarım Kaynağı', 'Sistem Sesi (Hoparlör/Loopback)', 'Mikrofon (Input)', 'Sistem Ses Cihazı (Output)',
        'Mikrofon Cihazı (Input)', 'Speakers B', 'Mic A',
      ],
    ],
    [
      'futuristic',
      'Tema',
      ['Tema Ayarları', 'Uygulamanın görünümünü değiştirmek için bir tema seçin.', 'Futuristic', 'Karanlık, neon temalı modern görünüm.', 'Corporate', '✓'],
    ],
    [
      'futuristic',
      'Şifre',
      [
        'Bağlantı Şifresi',
        'Uzak cihazların (onaysız/şifreli erişim modunda) bu bilgisayara bağlanırken kullanacağı şifreyi belirleyin. Boş bırakırsanız onaysız bağlantılara izin verilmeyecek ve her zaman onay istenecektir.',
        'Yeni Şifre', 'Şifreyi girin veya boş bırakın', 'Kaydet',
      ],
    ],
    [
      'futuristic',
      'Güncelleme',
      [
        'Güncelleme Ayarları', 'Uygulama ve servis güncellemelerinin davranışını buradan yapılandırabilirsiniz.',
        'Güncellemeleri kontrol et', 'İşaretlendiğinde uygulama başlangıcında ve arka planda yeni sürümler otomatik olarak denetlenir.',
      ],
    ],
    ['corporate', 'Ses', ['Ses Ayarları', 'Ses aktarımını kalıcı olarak devre dışı bırak', 'Kaynak', 'Çıkış Cihazı (Output)', 'Mikrofon (Input)']],
    ['corporate', 'Tema', ['Tema Seçimi', 'Uygulamanın görünümünü değiştirmek için bir tema seçin.', 'Karanlık neon görünüm', 'Sade kurumsal görünüm']],
  ];
  it.each(tabs)('%s: %s', async (theme, tab, quoted) => {
    const { container } = await renderApp(none, { GetThemeSettings: () => theme });
    await click(button(container, 'Ayarlar'));
    await click(button(container, tab));
    expectShown(container, quoted);
  });
});

describe('widget window texts', () => {
  it('widget of a desktop session', async () => {
    const { container } = await renderApp(
      { ...none, widget: true, controlSocket: 'http://127.0.0.1:1', peerId: 'PEER2345', role: 'host' },
      { GetWidgetParentState: () => new Promise(() => {}) },
    );
    expectShown(container, ['Surukle', "Widget'i surukle", 'Active Session', 'PEER2345', 'Widget controls', 'Sesi Aç', 'Paneli ac', 'Baglantiyi kes', '0 fps', '0 KB/s']);
  });

  it('widget without a peer names its role; the sound title follows the session', async () => {
    const { container, bridge } = await renderApp({ ...none, widget: true, role: 'viewer' }, {
      GetState: () => ({ myId: '', connected: false, status: 'idle' }),
    });
    expectShown(container, ['Viewer Session']);
    await emit(bridge, 'state:update', { myId: '', connected: true, status: 'connected', role: 'host', audioActive: true });
    expectShown(container, ['Host Session', 'Sesi Kapat']);
  });

  it('service widget', async () => {
    const { container } = await renderApp(
      { ...none, widget: true, controlSocket: 'http://127.0.0.1:1', peerId: 'VIEW2345', role: 'host', offerFrom: 'VIEW2345', offerPayload: '{"mode":"udp"}' },
      { GetWidgetParentState: () => new Promise(() => {}) },
    );
    expectShown(container, ['Surukle', "Widget'i surukle", 'Service Session', 'VIEW2345', 'Answer gonderiliyor', 'Baglantiyi kes']);
  });
});

describe('tray and update window texts', () => {
  it('tray control window', async () => {
    const { container } = await renderApp({ ...none, tray: true, controlSocket: 'http://127.0.0.1:1', role: 'host' }, {
      GetWidgetParentState: () => ({ myId: '', connected: true, status: 'connected', peerId: 'VIEW2345' }),
    });
    expectShown(container, [
      'Bağlantı Durumu', 'Bağlantı Aktif', 'Bağlı:', 'VIEW2345', 'Uzak Erişim Şifresi', 'Şifre yok', 'Kaydet',
      'Deneysel: Corvane Codec Kullan', 'Güncellemeleri kontrol et', 'Bağlantıyı Kes',
    ]);
  });

  it.each([
    ['checking', () => new Promise(() => {}), ['Parlune Service', 'Guncelleme kontrol ediliyor', 'Sunucudan surum bilgisi aliniyor...', 'Kapat']],
    ['required', () => ({ required: true, localVersion: '1.0.0', remoteVersion: '' }), ['Yeni surum hazir', '1.0.0 -> -', 'Guncelle']],
    ['error', () => ({ required: false, localVersion: '1.0.0', remoteVersion: '', error: 'version check failed: 500' }), ['Kontrol tamamlanamadi', 'version check failed: 500', 'Kapat']],
    ['current', () => ({ required: false, localVersion: '1.0.0', remoteVersion: '1.0.0' }), ['Servis guncel', 'Surum 1.0.0 kullaniliyor.', 'Kapat']],
  ] as const)('update window, %s', async (_state, check, quoted) => {
    const { container } = await renderApp({ ...none, updateCheck: true, updateServiceTarget: true }, { CheckUpdate: check });
    expectShown(container, [...quoted]);
  });
});
