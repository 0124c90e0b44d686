/*
 * Lists patch repositories one per row and runs their downloads. The constructor merges the listed
 * repositories with the downloads already under way, matched by address, and ends with an empty
 * row for a new address. _Draw first takes typed text and collects finished downloads, then lays
 * out the scrolled rows and hands a click to ClickRow as a fraction of the row's width. DrawRow
 * paints to the same division of the row that ClickRow tests, so the two must change together.
 */
#include "ui/settings/FactoriesView.h"

#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Where the help button leads; an empty setting opens nothing.
    constexpr const char* repositoriesHelpSetting = "repositories help address";
    constexpr const char* invitation = "Add repository, type location";


    void FillAndWrite (Texture* texture, float x, float w, const std::string& text, uint32_t textGrey)
    {
        texture->DrawRectangleIn (Grey (26), x, 0.0f, w, 1.0f, 0.0f);
        texture->SetColour (Grey (textGrey));
        texture->DrawText (text.c_str(), 1, 1, x, 0.0f, w, 1.0f);
    }
}

FactoriesView::FactoriesView (ModuleAPI& api, RenderComponent& component) : View (api, component, 1), motherApi (api)
{
    slideOffset = 0.0f;
    if (ModuleAPI* own = Api())
    {
        backdrop = own->CreateTexture (1);
        if (backdrop != nullptr)
        {
            backdrop->SetColour (0xd0000000u);
            backdrop->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        }
        title = own->CreateIconTexture ("PATCH REPOSITORIES");
        helpButton = own->CreateButtonTexture ("?", 0);
        doneButton = own->CreateButtonTexture ("DONE", 0);
        status = own->CreateTexture (1);
    }
    for (RepositoryInfo& repository : api.ReadRepositories())
        AddRow (std::move (repository));
    for (auto& download : api.GetRepositoryDownloads())
    {
        if (download == nullptr)
            continue;
        auto row = std::find_if (rows.begin(), rows.end(),
                                 [&] (const Row& r) { return r.repository.address == download->address; });
        // A running download whose address is not in the list still gets a row, holding just that
        // address until the download brings the rest.
        if (row == rows.end())
        {
            RepositoryInfo only;
            only.address = download->address;
            AddRow (only);
            // AddRow may reallocate the vector, which invalidates row, so the iterator is taken
            // again.
            row = rows.end() - 1;
        }
        row->download = download;
    }
    // _Draw calls rows.back() without a check, so this row also guarantees that the vector is not
    // empty.
    AddRow ({});
}

void FactoriesView::AddRow (RepositoryInfo repository)
{
    Row row;
    row.repository = std::move (repository);
    row.texture = Api() != nullptr ? Api()->CreateTexture (1) : nullptr;
    FindLicences (row);
    rows.push_back (std::move (row));
}

void FactoriesView::FindLicences (Row& row)
{
    row.licenceFiles.clear();
    // An empty name would resolve to the patches folder itself and gather the licences of other
    // repositories.
    if (row.repository.name.empty())
        return;
    const auto patches = motherApi.CreateResourceLocation ("patches", true);
    if (patches == nullptr || patches->GetPath().empty())
        return;
    const juce::File folder = juce::File (TextFromUtf8 (patches->GetPath())).getChildFile (TextFromUtf8 (row.repository.name));
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "license.txt", juce::File::FollowSymlinks::no))
        row.licenceFiles.push_back (file.getFullPathName().toStdString());
}

const char* FactoriesView::ButtonLabel (const Row& row)
{
    // A running download outranks a failure, and a failure outranks the name: a named repository
    // whose refresh failed reads "Retry", not "Refresh".
    if (row.download != nullptr)
        return "Downloading";
    if (row.retry)
        return "Retry";
    return row.repository.name.empty() ? "Download" : "Refresh";
}

void FactoriesView::ShowStatus (const std::string& text)
{
    if (status == nullptr)
        return;
    status->Clear();
    status->SetColour (Grey (204));
    status->DrawText (text.c_str(), 2, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void FactoriesView::DrawRow (Row& row)
{
    const std::string& address = row.repository.address;
    const std::string shown = address.empty() ? invitation : address;
    const char* label = ButtonLabel (row);
    // The joined text is a key for what the row shows, and the texture is repainted only when the
    // key changes. Anything new that is drawn must join it, or the row keeps its old picture.
    std::string text = row.repository.name + "\n" + shown + "\n" + label;
    if (! row.licenceFiles.empty())
        text += "\nLicense";
    if (text == row.drawnText || row.texture == nullptr)
        return;
    row.drawnText = text;
    Texture* texture = row.texture;
    texture->Clear();
    // The name spans 0 to 0.29 of the width, the address 0.31 to 0.69, the button 0.71 to 0.84 and
    // the licence 0.86 to 0.99. ClickRow splits at 0.30, 0.70 and 0.85, inside the gaps.
    FillAndWrite (texture, 0.31f, 0.38f, shown, address.empty() ? 115 : 204);
    if (! address.empty())
        FillAndWrite (texture, 0.71f, 0.13f, label, 204);
    if (! row.repository.name.empty())
        FillAndWrite (texture, 0.0f, 0.29f, row.repository.name, 204);
    if (! row.licenceFiles.empty())
    {
        texture->SetColour (Grey (204));
        texture->DrawText ("License", 1, 1, 0.86f, 0.0f, 0.13f, 1.0f);
    }
    texture->DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

void FactoriesView::ClickRow (Row& row, size_t index, float x)
{
    const bool idle = row.download == nullptr;
    if (x >= 0.70f && x < 0.85f && ! row.repository.address.empty() && idle)
    {
        // Ends the editing, so that later text messages cannot change the address under a running
        // download.
        editIndex = -1;
        row.download = motherApi.StartRepositoryDownload (row.repository.address);
        // The row takes over the address the download carries, because the constructor matches on
        // it when the screen is opened again.
        if (row.download != nullptr)
            row.repository.address = row.download->address;
        row.retry = false;
        ShowStatus ({});
    }
    else if (x >= 0.30f && x < 0.70f && row.repository.name.empty() && idle)
    {
        editIndex = (int32_t) index;
        renderComponent->ShowKeyboard (row.repository.address);
    }
    else if (x < 0.70f && ! row.repository.webAddress.empty())
        motherApi.OpenURL (row.repository.webAddress);
    else if (x >= 0.85f && ! row.licenceFiles.empty())
    {
        // Made once so that the folder is reachable before the files open.
        const auto patches = motherApi.CreateResourceLocation ("patches", true);
        for (const auto& file : row.licenceFiles)
            juce::File (TextFromUtf8 (file)).startAsProcess();
    }
}

bool FactoriesView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    PlaceTexture (loop, area, backdrop);
    const float lineHeight = renderComponent->GetActiveStyle().lineHeight;
    // lineHeight is in centimetres: at 96 dots per inch, 1.0 gives 96 / 2.54 = 37.8, so 38 pixels.
    // In an area 800 pixels high u is then 0.0475.
    const float pixels = (float) std::max (1L, std::lround (loop.dotsPerInch * lineHeight / 2.54f));
    const float u = std::min (0.1f, area.h > 0.0f ? pixels / area.h : 0.1f);

    const Sprite band = PartOf (area, 0.01f, u, 0.98f, u);
    PlaceTexture (loop, band, title);
    const float side = std::min (band.w, band.h);
    Sprite help = band;
    help.w = help.h = side;
    if (band.w >= band.h)
        help.x = band.x + band.w - side;
    else
        help.y = band.y + 0.5f * (band.h - side);
    PlaceButton (loop, help, helpButton, MouseOver (mouse, help));
    if (ClickedIn (mouse, help))
    {
        const std::string address = motherApi.GetSetting (repositoriesHelpSetting);
        if (! address.empty())
            motherApi.OpenURL (address);
    }

    std::string typed;
    // Messages are taken only while a row is being edited. Each one replaces the whole address,
    // and a trailing line break ends the editing and leaves later messages in the queue.
    while (editIndex >= 0 && editIndex < (int32_t) rows.size() && renderComponent->PopTextMessage (typed))
    {
        const bool entered = ! typed.empty() && typed.back() == '\n';
        if (entered)
            typed.pop_back();
        Row& row = rows[(size_t) editIndex];
        row.repository.address = TextFromUtf8 (typed).trim().toStdString();
        row.retry = false;
        if (entered)
            editIndex = -1;
    }

    for (Row& row : rows)
    {
        if (row.download == nullptr || ! row.download->finished.load())
            continue;
        // The error and the info are read only after finished is set, since the download may still
        // be filling them before that.
        row.retry = row.download->error.isNotEmpty();
        if (row.retry)
            ShowStatus (row.download->error.toStdString());
        else
        {
            row.repository = row.download->info;
            FindLicences (row);
            ShowStatus ("Installed " + row.repository.name);
        }
        row.download.reset();
    }
    // Once the last row has been used, even by a failed download, a new empty one follows it. This
    // waits until the loop is over because AddRow can move the rows the loop refers to.
    if (const Row& last = rows.back(); last.download != nullptr || last.retry || ! last.repository.name.empty())
        AddRow ({});

    const Sprite list = PartOf (area, 0.01f, 2.4f * u, 0.98f, 1.0f - 5.4f * u);
    // With u = 0.0475 and 800 pixels the list is 594.8 pixels high and a row takes 41.8, so 14
    // rows fit.
    const auto visible = std::max (1, (int32_t) (list.h / (1.1f * u * area.h)));
    const auto count = (int32_t) rows.size();
    scroll.rows = visible;
    // Positions run from lower up to 0: 20 rows with 14 visible give -6, and at -6 the first row
    // drawn is row 6.
    scroll.lower = std::min (0, visible - count);
    scroll.upper = 0.0;
    if (scroll.position < scroll.lower || scroll.position > scroll.upper)
        scroll.position = std::min (0.0, std::max (scroll.lower, scroll.position));
    const double position = ScrollState::Update (scroll, mouse, list);
    const auto first = std::max (0, (int32_t) -std::lround (position));

    for (int32_t k = first; k < count && k < first + visible; ++k)
    {
        Row& row = rows[(size_t) k];
        DrawRow (row);
        Sprite place = list;
        place.y = list.y + (float) (k - first) / (float) visible * list.h;
        place.h = 0.9f * list.h / (float) visible;
        PlaceButton (loop, place, row.texture, MouseOver (mouse, place));
        if (ClickedIn (mouse, place) && place.w > 0.0f)
            ClickRow (row, (size_t) k, ((float) mouse.x - place.x) / place.w);
    }

    const Sprite bottom = PartOf (area, 0.01f, 1.0f - 2.5f * u, 0.98f, 2.0f * u);
    PlaceTexture (loop, PartOf (bottom, 0.0f, 0.0f, 0.78f, 1.0f), status);
    const Sprite done = PartOf (bottom, 0.8f, 0.2f, 0.2f, 0.6f);
    PlaceButton (loop, done, doneButton, MouseOver (mouse, done));
    return ! ClickedIn (mouse, done);
}
