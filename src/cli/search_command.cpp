// search: the console's number search (--first), or a scan of a whole range that goes on after
// each find, at one line rate or at all four.

#include <QString>
#include <optional>

#include "cli/commands.h"
#include "cli/session.h"
#include "protocol/device_rules.h"
#include "toolkit/text_formats.h"

namespace veltor::cli {
namespace {

// One answer at one line rate. A scan over several rates can hold the same number more than once.
struct Found {
  std::int32_t Number = 0;                 // the number probed that answered
  std::optional<std::int32_t> Reported;    // the number the device reported in its reply
  int Rate = 0;
};

// A missing reported number leaves the last CSV field empty, so number 17 at 9600 baud gives
// "17,9600,", and shows as a dash in the table. The table widths 6, 6 and 8 must match the header
// in Scan::Begin.
std::string FoundLine(OutputFormat format, const Found& f) {
  const std::string reported = f.Reported ? std::to_string(*f.Reported) : "";
  switch (format) {
    case OutputFormat::Json:
      return JsonObject().Number("number", f.Number).Number("rate", f.Rate).Number("reported", f.Reported).Str();
    case OutputFormat::Csv:
      return std::to_string(f.Number) + "," + std::to_string(f.Rate) + "," + reported;
    case OutputFormat::Table:
      break;
  }
  return QStringLiteral("%1 %2 %3")
      .arg(f.Number, 6)
      .arg(f.Rate, 6)
      .arg(QString::fromStdString(f.Reported ? reported : "-"), 8)
      .toStdString();
}

// Runs one engine search per line rate, moved along by the engine's callbacks. StartRate starts a
// search, FrameSent counts its probes, NumberFound prints each find, and SearchEnded leads through
// RateDone to the next rate or to Finish. The rate list must not be empty, since Rate indexes it
// unchecked, and the session must outlive the scan, which holds references to it and its engine.
class Scan : private ExchangeObserver {
 public:
  Scan(Session& session, const SearchOptions& options, std::vector<int> rates)
      : session_(session), engine_(session.Engine()), options_(options), rates_(std::move(rates)) {
    engine_.AddObserver(this);
  }

  ~Scan() override { engine_.RemoveObserver(this); }

  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  void Begin() {
    const OutputFormat format = session_.Options().Format;
    if (format == OutputFormat::Csv) session_.Out().Line("number,rate,reported");
    if (format == OutputFormat::Table) {
      session_.Out().Line(QStringLiteral("%1 %2 %3")
                              .arg(QStringLiteral("number"), 6)
                              .arg(QStringLiteral("rate"), 6)
                              .arg(QStringLiteral("reported"), 8)
                              .toStdString());
    }
    StartRate(0);
  }

  // Session calls this before Finish stops the engine, so the number is read while the search
  // still stands.
  void Interrupted() {
    session_.Note("interrupted at number " + std::to_string(engine_.SearchNumber()) + ", " +
                  std::to_string(Rate()) + " baud; " + std::to_string(found_.size()) + " found");
  }

 private:
  int Rate() const { return rates_[rateIndex_]; }
  // Both ends count: 10 to 19 is 10 numbers.
  int RangeSize() const { return options_.First ? 255 : options_.To - options_.From + 1; }

  // The port changes rate before the search starts, so that its probes go out at the new rate. If
  // the change fails, the whole scan ends, with no attempt at the remaining rates.
  void StartRate(std::size_t index) {
    rateIndex_ = index;
    try {
      session_.Port().SetBaudRate(Rate());
    } catch (const EComPort& e) {
      session_.Error(std::string("cannot set the line rate: ") + e.what());
      session_.Finish(kExitPort);
      return;
    }
    probesThisRate_ = 0;
    session_.Bar().Update(Done(), Total(), std::to_string(Rate()) + " baud, starting");
    SearchPlan plan;
    plan.Rate = Rate();
    // With First set, the plan keeps its own default range and stop rule; only the rate is filled
    // in.
    if (!options_.First) {
      plan.From = options_.From;
      plan.To = options_.To;
      plan.StopAtFirst = false;
    }
    engine_.StartSearch(plan);
  }

  // The scan is over at this rate: the next one, or the end.
  void RateDone() {
    if (session_.Finished()) return;
    if (rateIndex_ + 1 < rates_.size()) {
      StartRate(rateIndex_ + 1);
      return;
    }
    // The finds of all rates count together, so one answer at one rate is enough for success.
    if (found_.empty()) {
      std::string rates;
      for (int r : rates_) rates += (rates.empty() ? "" : ", ") + std::to_string(r);
      session_.Error("no device answered on " + session_.Options().Port + " (numbers " +
                     std::to_string(options_.First ? 1 : options_.From) + " to " +
                     std::to_string(options_.First ? 255 : options_.To) + ", " + rates + " baud)");
      session_.Finish(kExitNoAnswer);
    } else {
      session_.Finish(kExitDone);
    }
  }

  int Total() const { return RangeSize() * static_cast<int>(rates_.size()); }
  // Earlier rates count as full ranges: with 255 numbers at four rates the total is 1020, and 10
  // probes into the third rate this gives 2 * 255 + 10 = 520.
  int Done() const { return RangeSize() * static_cast<int>(rateIndex_) + probesThisRate_; }

  void FrameSent(const FrameWritten& frame) override {
    if (frame.Kind != FrameKind::Probe) return;
    ++probesThisRate_;
    const std::string text = std::to_string(Rate()) + " baud, number " + std::to_string(frame.Address) +
                             ", found " + std::to_string(found_.size());
    // A terminal redraws its bar for every probe; a log gets a line now and then.
    if (session_.Bar().Terminal() || probesThisRate_ == 1 || probesThisRate_ % 32 == 0 ||
        probesThisRate_ == RangeSize()) {
      // For 255 numbers, a log gets nine of these lines: at probe 1, at each multiple of 32 up to
      // 224, and at 255.
      session_.Bar().Update(Done(), Total(), text);
    }
  }

  void NumberFound(std::optional<std::int32_t> reported) override {
    Found f{engine_.SearchNumber(), reported, Rate()};
    found_.push_back(f);
    // The bar has no line end, so on a shared terminal the result would be appended to it. The
    // next probe draws it again.
    session_.Bar().Clear();
    session_.Out().Line(FoundLine(session_.Options().Format, f));
  }

  void SearchEnded(bool found) override {
    if (session_.Finished()) return;
    // In this mode the first find ends the command, and rates not yet tried are skipped.
    if (found && options_.First) {
      session_.Finish(kExitDone);
      return;
    }
    // Out of the engine's tick before the next rate's search starts.
    session_.After(0, [this] { RateDone(); });
  }

  void WriteFailed(FrameKind /*kind*/, const std::string& message) override {
    session_.Error("writing to the port failed: " + message);
    session_.Finish(kExitPort);
  }

  void LinkStateChanged(LinkState state) override {
    if (state != LinkState::PortLost) return;
    session_.Error("the port was lost");
    session_.Finish(kExitPort);
  }

  Session& session_;
  Exchange& engine_;
  SearchOptions options_;
  std::vector<int> rates_;
  std::size_t rateIndex_ = 0;
  int probesThisRate_ = 0;
  std::vector<Found> found_;
};

}  // namespace

// The scan is declared after the session so that it is destroyed first and can still remove itself
// from a live engine.
int RunSearch(const CommonOptions& common, const SearchOptions& options) {
  Session session(common);
  if (const int status = session.Begin(common.Baud); status != kExitDone) return status;
  const std::vector<int> rates = options.AllRates ? LineRates()
                                                  : std::vector<int>{common.Baud};
  Scan scan(session, options, rates);
  session.OnInterrupt = [&scan] { scan.Interrupted(); };
  // If setting the first rate fails here, the session is already finished, and Exec returns that
  // status without entering its loop.
  scan.Begin();
  return session.Exec();
}

}  // namespace veltor::cli
