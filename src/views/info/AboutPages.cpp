/*
 * Turns the prose of the About sheet into plain values: ordered lists of blocks and numbered
 * steps, with no widget made here. The page builders in AboutView.cpp walk these lists from front
 * to back and make one widget per entry, so the order of a list is the order on screen. Titles and
 * texts are translated at the moment a function is called, while symbol names are passed on
 * untranslated. Nothing is cached or shared between calls, so a page built later picks up whatever
 * translation is installed by then. The "%1" marks leave here unfilled.
 */
#include "views/info/AboutPages.h"

#include <QCoreApplication>

namespace tolvane::views {

namespace {

using Kind = AboutBlock::Kind;

// Looks a text up at run time in the "AboutView" context. Qt hands back the source text itself
// when no translation is found, so the Japanese literals below serve both as lookup keys and as
// the fallback. Rewording a literal therefore also changes its key, and a translation stored under
// the old wording no longer applies.
QString tr(const char* text) {
    // The context is a plain string with no tie to the class of that name: renaming the class
    // leaves lookups working, while changing this string cuts them off from existing translations.
    return QCoreApplication::translate("AboutView", text);
}

// The title goes through translation, but the symbol is an ASCII identifier that must reach the
// icon lookup unchanged, hence the direct Latin-1 conversion. The braces fill AboutBlock by
// position (kind, text, symbol), so reordering its fields would break the helpers here.
AboutBlock section(const char* title, const char* symbol) {
    return {Kind::section, tr(title), QString::fromLatin1(symbol)};
}
// Fills the same fields as section(); the kind is the sole thing that tells the two header levels
// apart for the code that makes the widget.
AboutBlock subsection(const char* title, const char* symbol) {
    return {Kind::subsection, tr(title), QString::fromLatin1(symbol)};
}
// Leaves the symbol empty, as headers alone carry one. Adjacent literals in a call are joined by
// the compiler before they get here, so a paragraph wrapped over several source lines is still one
// text and one translation key. Moving the wrap point changes nothing, but adding or dropping a
// space at it does.
AboutBlock paragraph(const char* text) {
    return {Kind::paragraph, tr(text), {}};
}
// Carries markup like a paragraph; the different kind is what lets the widget code give it another
// look.
AboutBlock note(const char* text) {
    return {Kind::note, tr(text), {}};
}
// Differs from note() in kind alone, so a text can move between the two without changing its
// translation key.
AboutBlock smallNote(const char* text) {
    return {Kind::smallNote, tr(text), {}};
}
// Both strings stay empty, so code that reads a block has to decide by its kind before it uses the
// text.
AboutBlock divider() {
    return {Kind::divider, {}, {}};
}

}  // namespace

// Content of the first tab, which the view places below the identity row and a divider. It is
// built while the dialog is being constructed, unlike the two longer pages, so what is added here
// adds to the time the sheet takes to open.
QList<AboutBlock> overviewBlocks() {
    // A bulleted list is a single paragraph block whose lines are split by "\n", with "\n\n"
    // setting the lead-in apart. The bullets are ordinary characters in the text, so the whole
    // list is translated as one piece.
    return {
        section("%1 でできること", "lightbulb.fill"),
        paragraph("Mac の **SSD 容量を、ファイルを動かさずに空けられます**。"),
        paragraph("ファイルを zip にしたり別のディスクへ移したりはしません。ファイルは同じ場所に同じ名前のまま残り、"
                  "それでいてディスク上で実際に使う容量だけが小さくなります。"),
        note("仕組みは macOS に組み込まれた透過圧縮です（Apple 自身も macOS 本体に使っている技術です）。"
             "詳しくは「透過圧縮について」タブをご覧ください。"),
        section("こんな悩みに", "internaldrive.badge.checkmark"),
        paragraph("SSD の空きが足りない。でも**「ファイルは消したくない」「外部ディスクにも移したくない」**。"
                  "そんなときに %1 の出番です。"),
        paragraph("特に効果が出やすい例:\n\n・Xcode の DerivedData やビルド成果物\n・iOS シミュレータや iPhone の"
                  "バックアップ\n・クローンした大きなソースリポジトリ\n・古いログファイルやテキストデータ\n・dSYM や "
                  "Archives"),
        section("こんな人向け", "person.fill"),
        paragraph("・Mac の SSD 容量が気になる人\n・Xcode の開発者やデータ分析をする人など、大量のファイルを抱える人\n"
                  "・ファイルは残したまま、使う容量だけを減らしたい人"),
    };
}

// Content of the second tab, asked for when that tab is first shown. It runs from the plain
// explanation through limits and safety to the technical part, which its own note marks as
// optional reading. A divider stands before each section except the first and none before a
// subsection, so a new section needs its divider added with it. Limits quoted in the prose, such
// as 30 minutes, 4 KB, 16 MiB or 3,802 bytes, are literals: changing such a limit in the program
// does not change the text.
QList<AboutBlock> explainerBlocks() {
    // Figures in different sections have to agree. The repository example shrinks 1 GB to 200–400
    // MB, a saving of 60–80%, which lies inside the 60–90% given for source code in the table
    // further down. The star ratings in that table are likewise referred to again by the note on
    // reading speed.
    return {
        section("透過圧縮ってなに？", "sparkles"),
        paragraph("ひとことで言うと「**ファイルを zip にしないまま、内部だけこっそり縮める**」仕組みです。"),
        paragraph("zip 圧縮と違い、ファイルの名前・場所・開き方は**何も変わりません**。\n\n・Finder ではいつも通りに"
                  "見えます\n・ダブルクリックでいつも通りに開けます\n・アプリは変更不要で、これまで通り読めます\n・"
                  "でも、ディスク上で実際に使う容量は小さくなります"),
        paragraph("データは読み込まれるときにだけ macOS が自動で展開するので、利用者もアプリも圧縮を意識しません。"
                  "だから「**透過**」圧縮と呼ばれます。"),
        divider(),
        section("何が嬉しいの？", "gift.fill"),
        paragraph("**例**: 1 GB のソースコードのリポジトリを圧縮すると、ディスク使用量は 200〜400 MB ほどになります。"
                  "Xcode で開く・git で操作する・編集する、どれもいつも通りで、空き容量だけが増えます。"),
        paragraph("Apple も macOS 本体（システムのバイナリ）に同じ仕組みを使っています。新しい Mac の起動が速いのも、"
                  "その効果のひとつです。"),
        divider(),
        section("何ができないの？", "questionmark.bubble.fill"),
        paragraph("透過圧縮が効くのは**その Mac のローカルディスク上だけ**です。\n\n・ファイルを他の人に送る\n・外部"
                  "ディスクや USB ストレージにコピーする\n・クラウド（Dropbox / iCloud Drive）に同期する\n\nこれらの"
                  "ときは圧縮が外れ、コピー先は通常のサイズのファイルになります。この機能は自分の Mac の空き容量を"
                  "増やすためのものです。"),
        divider(),
        section("書き込みで圧縮は剥がれます", "arrow.up.doc.fill"),
        paragraph("macOS の透過圧縮の**重要な性質**: 圧縮済みのファイルが**書き換えられる**と、新しい内容は圧縮されずに"
                  "書き戻され、ファイルは元のサイズに戻ります。読み込むだけなら剥がれません。"),
        paragraph("剥がれる代表的なケース:\n\n・エディタで保存した（テキストファイル）\n・Xcode が再ビルドして "
                  "DerivedData の中身を更新した\n・iPhone のバックアップを取り直した\n・アプリがファイルに追記した"
                  "（ログファイルなど）"),
        paragraph("**定期的にアプリを起動して状態を確認するのがおすすめです**。ツールバーの「更新」（Ctrl+R）で全項目を"
                  "再スキャンし、剥がれたファイルをもう一度圧縮すれば、空き容量を保てます。"),
        note("%1 は、登録後 30 日（約 1 ヶ月）以上起動されていないと通知でお知らせします（設定でオフにできます）。"
             "月 1 回のメンテナンスにちょうどよい間隔です。"),
        divider(),
        section("どんなファイルに効くの？", "list.bullet"),
        paragraph("• テキスト系 / ソースコード — 60〜90%（★★★★★）\n• 実行ファイル / バイナリ — 30〜50%（★★★★）\n"
                  "• 画像原本（PSD 等） — 30〜70%（★★★）\n• PDF / Office 文書 — 0〜10%（★★ 効果薄）\n"
                  "• JPG / PNG / 動画 / ZIP — すでに圧縮済みでほとんど縮みません（★）"),
        note("%1 はファイルの拡張子から期待度を★で表示するので、効きそうなファイルだけを選べます。"),
        divider(),
        section("読み込み速度は遅くならない？", "speedometer"),
        paragraph("結論: ほとんど変わりません。むしろ速くなることもあります。"),
        paragraph("• ディスクから読むバイト数が減るので、I/O が短くなります\n• Apple Silicon での展開は 1 GB/s 以上で、"
                  "SSD の帯域に近い速さです\n• メモリキャッシュをより効率よく使えます"),
        paragraph("実測では、HDD では読み込みが 5〜15% 速くなり、NVMe SSD では前後数 % の範囲に収まります。Apple が"
                  "システムのバイナリを圧縮して出荷しているのは、容量だけでなく速さのためでもあります。"),
        note(
            "JPG / MP4 / ZIP などすでに圧縮されたファイルは縮まないのに展開の手間だけがかかり、CPU 時間の損になります。"
            "%1 の★1 表記でこれを判別できます。"),
        divider(),
        section("クラウド同期フォルダは要注意", "icloud.slash.fill"),
        paragraph("Dropbox / iCloud Drive / OneDrive の下のフォルダを登録すると警告が出ます。クラウド上のコピーは圧縮"
                  "されないので**クラウドの容量は減りません**。また、同期でファイルが書き戻されると圧縮は剥がれます。"
                  "圧縮はローカルのフォルダだけにするのがおすすめです。"),
        divider(),
        section("対象外", "nosign"),
        paragraph("• ハードリンクされたファイル（他の参照にも影響するため）\n• シンボリックリンク（リンク自体が圧縮"
                  "ファイルに置き換わらないように）\n• 使用中のファイル（編集中、書き込み中のログなど）\n• 4 KB 未満の"
                  "小さなファイル（効果がなく、試みても必ず失敗します）\n• APFS / HFS+ 以外のファイルシステム"
                  "（FAT / exFAT / ネットワークファイルシステム）"),
        smallNote(
            "これらは一覧で「◌ 圧縮不可」と表示され、フォルダの「未圧縮」の数には含まれません。シンボリックリンクの"
            "先を圧縮したいときは、**リンク先のファイルやフォルダを直接登録してください**。"),
        divider(),
        section("安全性", "checkmark.shield.fill"),
        paragraph("%1 は、利用者のファイルを壊さないことを最優先にしています。次の仕組みが組み合わさって働きます。"),
        subsection("クラッシュしても壊れない", "arrow.triangle.2.circlepath"),
        paragraph("圧縮も解除も、ファイルをその場で書き換えることはありません。仕上がった形を別の作業ファイルに書き、"
                  "それを一度の操作でファイルと入れ替えます。途中でアプリが落ちても電源が切れても、ファイルは無傷の"
                  "まま残ります。"),
        subsection("圧縮データの整合性検証", "checkmark.seal.fill"),
        paragraph("圧縮した直後にメモリ上でもう一度展開し、読み込んだバイト列とハッシュで照合します。違いがあれば"
                  "ファイルは元のまま残してエラーを報告するので、データが壊れることはありません。"),
        subsection("ファイルの属性は完全保持", "tag.fill"),
        paragraph("圧縮前のファイルが持っていた以下の情報は、圧縮後もそのまま引き継がれます:"),
        paragraph("◦ Finder のカラータグ、ダウンロード元の URL、Gatekeeper の検疫フラグ\n◦ アクセス権（モード / 所有者 "
                  "/ ACL）\n◦ 不可視フラグなどのファイル属性\n◦ 変更日・アクセス日・作成日"),
        paragraph("**Finder や Spotlight からは、圧縮していないファイルと同じに見えます**。"),
        subsection("使用中ファイルは触らない", "lock.fill"),
        paragraph("圧縮の直前に排他的な `flock(LOCK_EX | LOCK_NB)` を取るので、他のアプリが明示的にロックしている"
                  "ファイル（SQLite のデータベース、一部のサーバーや Office アプリ）は自動で飛ばされます。"),
        smallNote(
            "`flock` は勧告ロックなので、普通のエディタが `flock` なしで開いているだけのファイルは検出できません。"
            "ウィンドウでは、編集中のファイルを利用者が圧縮することはまれだと考えています。"),
        subsection("自動再圧縮中は編集中ファイルを 30 分間隔離", "clock.arrow.circlepath"),
        paragraph("cron / launchd から `--auto-recompress` で起動したときは、最後の変更から 30 分以内のファイルを"
                  "バックグラウンドの圧縮から外します。`flock` では検出できない、アプリで開いたままのファイルを変更時刻"
                  "で守る控えめな保護です。"),
        smallNote(
            "アプリの保存のしかたによっては、圧縮中に上書き保存すると未保存の変更が巻き戻ることがあるため、保存後 "
            "30 分の安全マージンを取っています。ウィンドウで圧縮ボタンを押したときは 30 分の保護は働きません"
            "（利用者自身の選択とみなします）。"),
        subsection("ハードリンク / シンボリックリンクの除外", "link"),
        paragraph("ハードリンクされたファイル（ひとつの中身を複数の場所から参照）は、他の参照に影響するので飛ばします。"
                  "シンボリックリンクは対象外で、リンク先にも触れません。リンク先を圧縮したいときは、リンク先のファイル"
                  "やフォルダを直接登録してください。"),
        subsection("大ファイルへの確認 + メモリ消費ガード", "exclamationmark.triangle.fill"),
        paragraph("操作するファイルの合計が 1 GB を超えるときは、件数と合計サイズを示す確認ダイアログを先に出し、"
                  "意図しない大きな操作を防ぎます。"),
        smallNote("16 MiB 以上のファイルはストリーミング（チャンクごと）で圧縮・解除するので、巨大なファイルでもメモリ"
                  "使用量はほぼ一定です。decmpfs の形式の上限（1 ファイル 2 GB）を超えるファイルは自動で圧縮対象から"
                  "外します。圧縮中は使用中・空き・搭載メモリをリアルタイムに監視し、進捗シートに表示します。"),
        subsection("失敗の可視化", "exclamationmark.bubble.fill"),
        paragraph("圧縮・解除の失敗は履歴ログに記録され、検査の失敗は一覧の状態のポップオーバーに、原因と対処とともに"
                  "表示されます。複数ファイルの操作が一部だけ失敗したときは、成功と失敗を分けて表示します。"),
        divider(),
        section("技術詳細（しくみの内側）", "gearshape.2.fill"),
        note("ここから先は仕組みに興味のある方向けです。アプリを使う上で読む必要はありません。"),
        subsection("decmpfs の正体", "rectangle.compress.vertical"),
        paragraph("decmpfs は APFS / HFS+ がカーネルレベルで提供する透過圧縮機構です。%1 はファイルの中身を圧縮して "
                  "`com.apple.decmpfs` 拡張属性（またはリソースフォーク）に書き、`UF_COMPRESSED` フラグを立てます。"),
        paragraph("以後ファイルが読まれるたびに、カーネル（VFS 層 + decmpfs ハンドラ）が裏で展開して、圧縮前の内容を"
                  "返します。ユーザー空間のアプリは気づきません。"),
        subsection("対応アルゴリズム", "function"),
        paragraph("xnu kernel が読めるアルゴリズム: LZFSE / LZVN / ZLIB / LZBitmap。%1 は現在 LZFSE だけを使います"
                  "（Apple Silicon に最も合う方式です）。詳しくは「設定 → アルゴリズムタブ」をご覧ください。"),
        subsection("インライン / リソースフォーク切替", "arrow.triangle.swap"),
        paragraph(
            "xattr の上限（3,802 バイト）に収まるサイズならインライン形式（type 11）、それより大きければ"
            "リソースフォーク形式（type 12、`com.apple.ResourceFork` xattr に 64 KiB のチャンクで格納）を使います。"),
        subsection("dataless（クラウド退避）の検出", "icloud.and.arrow.down"),
        paragraph(
            "Dropbox / iCloud Drive などの File Provider 拡張がローカルから退避したファイルは、`com.apple.decmpfs` "
            "の compression_type に xnu の予約値 `DATALESS_CMPFS_TYPE = 0x80000001` を持ちます。%1 はこれを"
            "検出し、「☁ クラウド退避中」と表示して圧縮・解除の対象から外します。"),
    };
}

// Kept apart from the steps because guidePage() puts it between the page header and step 1 as an
// unnumbered paragraph. The wizard it recommends is the subject of step 1, so the two texts should
// change together.
QString guideIntroduction() {
    return tr("ツールバー上部のボタンから操作します。最初は「ウィザード」がおすすめです。");
}

// The numbers are stored in the steps and printed as they are, not derived from the position in
// the list. A step inserted after step 3 must be given 4, and the present steps 4 to 10 must be
// renumbered 5 to 11 by hand.
QList<GuideStep> guideSteps() {
    // Symbol, title and text all arrive as const char*, so the compiler accepts them in any order.
    // Swapping the first two would send the symbol name through translation and show it as the
    // title, and use the title as an icon name.
    const auto step = [](int number, const char* symbol, const char* title, const char* text) {
        return GuideStep{number, QString::fromLatin1(symbol), tr(title), tr(text)};
    };
    // Steps 1 to 4 follow the order of use, from registering places through checking their state
    // to compressing them; the later ones can be read on their own. The command and its options in
    // step 9 are literals inside the prose, so renaming an option means editing that text too.
    return {
        step(1, "wand.and.stars", "容量解放ウィザードで登録",
             "ツールバーの「容量解放ウィザード」を押すと、`Xcode DerivedData` / `iOS DeviceSupport` / `Caches` / "
             "`Logs` など macOS で容量を使いがちな場所がカードで並びます。「全部登録」で場所ごと登録、「中身を見る」で"
             "中の大きなファイルを 1 つずつ選んで登録できます。"),
        step(2, "plus", "個別にファイル / フォルダを登録",
             "メインウィンドウへの**ドラッグ&ドロップ**、またはツールバーの「追加」→「ファイル / フォルダを選ぶ」で"
             "登録します。フォルダのときはサブフォルダを含めるかを選べます。"),
        step(3, "checklist", "状態を確認",
             "一覧に状態（● 圧縮済み / ○ 未圧縮 / ☁ クラウド退避）、サイズ、削減率、期待度（★）が表示されます。"
             "フォルダは展開しなくても中身の合計（圧縮済み数 / 合計サイズ / 削減率）が見えます。"),
        step(4, "arrow.down.right.and.arrow.up.left", "圧縮 / 解除を実行",
             "登録した場所をすべて圧縮するには、ウィンドウ上部の案内の「すべて圧縮」を押します。一部のファイルだけなら"
             "行を選んで下部バーの「圧縮」か「圧縮を解除」、またはコンテキストメニューやファイルメニューから。"
             "フォルダを選ぶと中の対象ファイルを処理します。進捗シートには件数・累計削減量・失敗・メモリ使用量が"
             "その場で表示され、いつでもキャンセルできます。終わると削減量・削減率・前後のサイズと、量に応じた"
             "ひとことが表示されます。"),
        step(5, "magnifyingglass", "条件検索で発掘",
             "🔍 ボタンで検索シートを開き、「○年以上前」「最小 10 MB」「テキスト系のみ」などの条件を組み合わせて、"
             "登録する価値のあるファイルを探します。結果はスキャン中から順に表示されます。"),
        step(6, "arrow.clockwise", "状態を再取得（定期メンテナンス）",
             "🔄 ボタン（Ctrl+R）でキャッシュを消して全項目を再スキャンし、書き込みで圧縮が剥がれたファイルや"
             "フォルダに新しく増えたファイルを見つけます。**月 1 回程度の起動 → 再圧縮**で空き容量を保てます。"
             "行を右クリックして「最新の状態を取得」を選ぶと、そのファイルやフォルダだけを検査し直します。"),
        step(7, "internaldrive", "ストレージ情報を確認",
             "💾 ボタンで、マウントされたボリュームの容量・ハードウェア情報・ファイルシステムの機能（decmpfs 対応 / "
             "クローン / スパース など）を表示します。decmpfs に対応していないボリュームには ⚠ バッジが付き、"
             "ひと目で分かります。"),
        step(8, "clock.arrow.circlepath", "履歴を確認",
             "📜 ボタンで過去の圧縮 / 解除のログを参照できます。日付 / 操作 / 結果でフィルタ可能、累計削減量も表示され"
             "ます。"),
        step(9, "terminal", "コマンドラインから自動再圧縮（cron / launchd）",
             "`brisma --auto-recompress` は登録済みの全項目を再圧縮して自動で終了するコマンドです。cron や launchd "
             "に登録すれば、月 1 回のメンテナンスを無人で実行できます。最後の 30 分以内に更新されたファイルは編集中"
             "かもしれないため自動で外します。新しい圧縮が止められているとき（停止情報に該当、または動作確認に失敗）"
             "は何も圧縮せず、理由を示して終了するので cron の利用者も気づけます。詳しくはターミナルで `--help` を"
             "ご覧ください。"),
        step(10, "checkmark.shield", "圧縮が正しく動くかを自動で確認",
             "macOS やアプリを更新した後の最初の起動時に、専用のテストファイルだけを使って数秒の確認を行い、圧縮と"
             "解除が動くことを確かめます。利用者のファイルには触れません。確認に失敗したとき、または既知の問題がある"
             "版では新しい圧縮だけを止め、ウィンドウ上部でお知らせします。解除と閲覧はいつでも使えます。"),
    };
}

}  // namespace tolvane::views
