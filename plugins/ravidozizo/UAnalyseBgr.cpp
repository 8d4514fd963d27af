/*
 * Turns digital counts into radiances and brightness temperatures. ComputeRadiance picks the
 * calibration in force at the sequence's time, fills a missing mirror count or head temperature
 * from the nearest other sequence, and hands the numbers to RadianceOf; ComputeTemperature inverts
 * the result with the same coefficients. The lookups scan the lists unless a TReferenceScope has
 * set index_; they then use sorted copies that follow the same rules, so a rule changed in one
 * place must change in the other. The index points into the data set, whose sequences and
 * calibrations must stay put while a scope lives.
 */
#include "UAnalyseBgr.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "UInstrument.h"
#include "UPlugUtils.h"

namespace zplug {

const uint32_t FilterColors[MaxFilters] = {0xFF0000, 0x0000FF, 0x000000, 0x00FF00, 0x8000FF,
                                           0x008000, 0xFF8000, 0x000080, 0xFFFF00};

namespace {

// A reference older than this gives a caution line (a date-time difference, with half a
// millisecond of tolerance so that exactly five minutes does not count as more).
constexpr double CautionAge = (5 * 60 * 1000 + 0.5) / MSecsPerDay;

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

int32_t TFilter::Number() const { return Def ? Def->Number : 0; }
std::string TFilter::GetName() const { return Def ? FilterLabel(*Def) : std::string(); }

// The first match wins, so a second entry with the same filter number is never returned.
TCoef* TCalibr::FindCoef(int32_t filterNumber) const {
  for (const auto& k : Items)
    if (k->FilterNumber == filterNumber) return k.get();
  return nullptr;
}

// Does not look for an existing entry of that number. The returned pointer survives later
// additions, because the vector holds owning pointers and not the coefficients themselves.
TCoef* TCalibr::AddCoef(int32_t filterNumber) {
  auto k = std::make_unique<TCoef>();
  k->Calibr = this;
  k->FilterNumber = filterNumber;
  Items.push_back(std::move(k));
  return Items.back().get();
}

TBgrData::TBgrData() = default;

// The site, the section name and the caution callback are kept.
void TBgrData::Clear() {
  Filters.clear();
  Sequences.clear();
  Calibrations.clear();
  Undated = 0;
}

int TBgrData::NbTotalCN() const {
  int total = 0;
  for (const auto& s : Sequences) total += s->Count();
  return total;
}

TFilter* TBgrData::FindFilter(int32_t filterNumber) const {
  for (const auto& f : Filters)
    if (f->Def && f->Def->Number == filterNumber) return f.get();
  return nullptr;
}

TFilter* TBgrData::AddFilter(const TFilterDef* def) {
  if (Filters.size() >= static_cast<size_t>(MaxFilters)) return nullptr;
  // The size before the insertion picks the colour: the third filter gets FilterColors[2]. The
  // limit above keeps that index inside the table.
  Filters.push_back(std::make_unique<TFilter>(def, FilterColors[Filters.size()]));
  return Filters.back().get();
}

TCalibr* TBgrData::FindOrAddCalibr(double day) {
  for (const auto& c : Calibrations)
    if (c->Day == day) return c.get();
  return AddCalibr(day);
}

TCalibr* TBgrData::AddCalibr(double day) {
  auto c = std::make_unique<TCalibr>();
  c->Day = day;
  Calibrations.push_back(std::move(c));
  return Calibrations.back().get();
}

TCalibr* TBgrData::CalibrAt(TDateTime time) const {
  if (index_) return index_->CalibrAt(time);
  TCalibr* best = nullptr;
  // The strict comparison between days keeps the first of equal ones. With days 100 and 103, a
  // time of 102.5 gives 100 and a time of 99 gives null.
  for (const auto& c : Calibrations)
    if (c->Day > 0 && c->Day <= time && (!best || c->Day > best->Day)) best = c.get();
  return best;
}

TCN* TBgrData::InitCN(TCNSerie* serie, int32_t filterNumber, float mirrorCN, float cn) {
  auto item = std::make_unique<TCN>();
  item->Serie = serie;
  // The link is made once, here: a filter added later is not attached to this count. The
  // computations go by FilterNumber, so a count without a filter can still have a radiance.
  item->Filter = FindFilter(filterNumber);
  item->FilterNumber = filterNumber;
  item->MirrorCN = mirrorCN;
  item->CN = cn;
  serie->Items.push_back(std::move(item));
  return serie->Items.back().get();
}

void TBgrData::DeleteSequence(const TCNSerie* serie) {
  for (auto it = Sequences.begin(); it != Sequences.end(); ++it)
    if (it->get() == serie) {
      // Destroys the sequence and its counts, so the caller's pointer is dangling from here on.
      Sequences.erase(it);
      return;
    }
}

TCN* FindCN(const TCNSerie& serie, int32_t filterNumber, int k) {
  for (const auto& cn : serie.Items)
    if (cn->FilterNumber == filterNumber && --k == 0) return cn.get();
  return nullptr;
}

TBgrData::TReference TBgrData::NearestMirrorCN(const TCN& cn) const {
  if (index_) return index_->NearestMirrorCN(cn);
  TReference best;
  double bestDistance = INFINITY;
  const TCNSerie* self = cn.Serie;
  for (const auto& s : Sequences) {
    if (s.get() == self) continue;
    // Only the neighbour's first count of this filter matters: if its mirror count is missing, the
    // whole sequence is passed over, whatever its later counts hold.
    const TCN* other = FindCN(*s, cn.FilterNumber, 1);
    if (!other || other->MirrorCN == NoValue) continue;
    const double distance = std::fabs(s->AcqTime - (self ? self->AcqTime : 0));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = {other->MirrorCN, s->AcqTime};
    }
  }
  return best;
}

namespace {

// Unlike the mirror search, this takes the nearest other sequence even when its temperature is
// missing, so the value can be NoValue beside a real time. Callers have to test the value.
template <class Field>
TBgrData::TReference NearestTemp(const TBgrData& data, const TCNSerie& serie, Field field) {
  TBgrData::TReference best;
  double bestDistance = INFINITY;
  for (const auto& s : data.Sequences) {
    if (s.get() == &serie) continue;
    const double distance = std::fabs(s->AcqTime - serie.AcqTime);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = {(*s).*field, s->AcqTime};
    }
  }
  return best;
}

}  // namespace

TBgrData::TReference TBgrData::NearestHeadTemp(const TCNSerie& serie) const {
  if (index_) return index_->NearestHeadTemp(serie);
  return NearestTemp(*this, serie, &TCNSerie::HeadTemp);
}

TBgrData::TReference TBgrData::NearestBlackTemp(const TCNSerie& serie) const {
  if (index_) return index_->NearestBlackTemp(serie);
  return NearestTemp(*this, serie, &TCNSerie::BlackTemp);
}

TReferenceIndex::TReferenceIndex(const TBgrData& data) {
  std::unordered_map<int32_t, std::vector<TEntry>> mirrors;
  std::unordered_set<int32_t> numbers;  // of the sequence's counts met so far
  for (size_t order = 0; order < data.Sequences.size(); ++order) {
    const TCNSerie* s = data.Sequences[order].get();
    // A time that is no number is never nearer than anything: the scan never takes it.
    if (!std::isfinite(s->AcqTime)) continue;
    all_.push_back({s->AcqTime, order, s, 0});
    // The first count of each filter number is the one whose mirror count a neighbour takes.
    numbers.clear();
    for (const auto& cn : s->Items) {
      // The number is recorded before the mirror count is tested, so a first count without one
      // also shuts out the later counts of that filter, just as FindCN with k = 1 does in the
      // scan.
      if (!numbers.insert(cn->FilterNumber).second || cn->MirrorCN == NoValue) continue;
      mirrors[cn->FilterNumber].push_back({s->AcqTime, order, s, cn->MirrorCN});
    }
  }
  // List order has to break ties here: std::sort does not keep equal entries in place, and Nearest
  // takes the first entry of a run as the earliest in the list.
  const auto byTime = [](const TEntry& a, const TEntry& b) {
    return a.Time < b.Time || (a.Time == b.Time && a.Order < b.Order);
  };
  std::sort(all_.begin(), all_.end(), byTime);
  mirrors_.assign(std::make_move_iterator(mirrors.begin()), std::make_move_iterator(mirrors.end()));
  std::sort(mirrors_.begin(), mirrors_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [number, entries] : mirrors_) std::sort(entries.begin(), entries.end(), byTime);

  // A day of 0 or below (or no number) is never in force: it is left out.
  for (size_t order = 0; order < data.Calibrations.size(); ++order)
    if (TCalibr* c = data.Calibrations[order].get(); c->Day > 0) days_.push_back({c->Day, order, c});
  std::sort(days_.begin(), days_.end(),
            [](const TDay& a, const TDay& b) { return a.Day < b.Day || (a.Day == b.Day && a.Order < b.Order); });
}

TCalibr* TReferenceIndex::CalibrAt(TDateTime time) const {
  // Past the last day not after the time, then back to the first of that day's entries.
  if (std::isnan(time)) return nullptr;
  // With days 100, 100, 103 and a time of 102, this stops at 103, the entry before it gives day
  // 100, and the second search goes back to the first of the two entries for 100.
  const auto after = std::partition_point(days_.begin(), days_.end(), [&](const TDay& d) { return d.Day <= time; });
  if (after == days_.begin()) return nullptr;
  const double day = std::prev(after)->Day;
  return std::partition_point(days_.begin(), after, [&](const TDay& d) { return d.Day < day; })->Calibr;
}

const TReferenceIndex::TEntry* TReferenceIndex::Nearest(const std::vector<TEntry>& entries, const TCNSerie* self,
                                                        double time) {
  // A time that is not finite has no finite distance to anything, so the scan would find nothing
  // either.
  if (!std::isfinite(time) || entries.empty()) return nullptr;
  const TEntry* best = nullptr;
  double bestDistance = INFINITY;
  // Entries of one time are a run ordered by list place: its first entry other than the
  // sequence itself is the run's candidate. On each side of `time` the distance grows (or
  // stays equal, through rounding) run by run, so a side is walked only while its runs are
  // not farther than the best so far.
  auto consider = [&](size_t from, size_t to) {  // one run [from, to)
    const TEntry* e = &entries[from];
    if (e->Serie == self) {
      if (from + 1 == to) return true;  // only the sequence itself: look further
      e = &entries[from + 1];
    }
    const double distance = std::fabs(e->Time - time);
    // False ends the walk on this side. An equal distance goes on, because the entry may still
    // come earlier in the list than the best one.
    if (distance > bestDistance || std::isinf(distance)) return false;
    if (!best || distance < bestDistance || e->Order < best->Order) best = e;
    bestDistance = distance;
    return true;
  };
  // Entries at exactly `time` fall on the forward side, so the backward walk sees strictly earlier
  // ones. For time 10 and entries at 7, 9 and 12, the forward walk takes 12 (distance 2), then the
  // backward walk replaces it with 9 (distance 1) and stops at 7 (distance 3).
  const auto split = std::partition_point(entries.begin(), entries.end(), [&](const TEntry& e) { return e.Time < time; });
  for (auto it = split; it != entries.end();) {
    const auto end = std::partition_point(it, entries.end(), [&](const TEntry& e) { return e.Time <= it->Time; });
    if (!consider(static_cast<size_t>(it - entries.begin()), static_cast<size_t>(end - entries.begin()))) break;
    it = end;
  }
  for (auto it = split; it != entries.begin();) {
    const double runTime = std::prev(it)->Time;
    const auto start = std::partition_point(entries.begin(), it, [&](const TEntry& e) { return e.Time < runTime; });
    if (!consider(static_cast<size_t>(start - entries.begin()), static_cast<size_t>(it - entries.begin()))) break;
    it = start;
  }
  return best;
}

TBgrData::TReference TReferenceIndex::NearestMirrorCN(const TCN& cn) const {
  const auto list = std::partition_point(mirrors_.begin(), mirrors_.end(),
                                         [&](const auto& m) { return m.first < cn.FilterNumber; });
  if (list == mirrors_.end() || list->first != cn.FilterNumber) return {};
  // A count without a sequence is measured from time 0 and excludes no entry, as in the scan.
  const TEntry* e = Nearest(list->second, cn.Serie, cn.Serie ? cn.Serie->AcqTime : 0);
  return e ? TBgrData::TReference{e->Value, e->Time} : TBgrData::TReference{};
}

TBgrData::TReference TReferenceIndex::NearestHeadTemp(const TCNSerie& serie) const {
  // Searches every sequence, not just those with a head temperature, to agree with NearestTemp.
  const TEntry* e = Nearest(all_, &serie, serie.AcqTime);
  return e ? TBgrData::TReference{e->Serie->HeadTemp, e->Time} : TBgrData::TReference{};
}

TBgrData::TReference TReferenceIndex::NearestBlackTemp(const TCNSerie& serie) const {
  const TEntry* e = Nearest(all_, &serie, serie.AcqTime);
  return e ? TBgrData::TReference{e->Serie->BlackTemp, e->Time} : TBgrData::TReference{};
}

// The index is built in full before the data set is pointed at it. The former pointer is kept so
// that scopes can be nested; they must end in the reverse order of their start.
TReferenceScope::TReferenceScope(TBgrData& data) : data_(data), index_(data), previous_(data.index_) {
  data_.index_ = &index_;
}

TReferenceScope::~TReferenceScope() { data_.index_ = previous_; }

// The first term is the radiance that the coefficients give for the head temperature; the count's
// difference from the mirror, divided by the gain, is added to it. With a gain of 2, a count of
// 110 and a mirror count of 100 add 5.
std::optional<double> RadianceOf(const TCoef& k, const TCalibr& c, double headTemp, double cn, double mirror) {
  double gain = k.S;
  // At the calibration temperature the exponent is 0 and the gain is S itself.
  if (c.UseTemp) gain = k.S * std::exp((headTemp - c.Temp) * k.TempCoef);
  if (!Finite(gain) || gain == 0) return std::nullopt;
  const double kelvin = std::pow(headTemp + 273.15, k.N);
  if (!Finite(kelvin) || kelvin == 0) return std::nullopt;
  const double e = std::exp(k.B / kelvin);
  const double denominator = e - k.D;
  if (!Finite(e) || !Finite(denominator) || denominator == 0) return std::nullopt;
  const double radiance = k.A / denominator + (cn - mirror) / gain;
  if (!Finite(radiance)) return std::nullopt;
  return radiance;
}

// Solves radiance = A / (exp(B / T^N) - D) for T in kelvins, testing each step before the next one
// uses it. With A = 100, D = 1, B = 330, N = 1 and a radiance of 50, r is 3, its logarithm about
// 1.0986, and T about 300.4 K, or 27.2 degrees Celsius.
std::optional<double> TemperatureOf(const TCoef& k, double radiance) {
  if (!Finite(radiance) || radiance <= 0) return std::nullopt;
  const double r = k.A / radiance + k.D;
  if (!Finite(r) || r <= 0) return std::nullopt;
  const double q = std::log(r);
  if (!Finite(q) || q == 0) return std::nullopt;
  const double bq = k.B / q;
  if (!Finite(bq) || bq <= 0 || k.N == 0) return std::nullopt;
  const double t = std::pow(bq, 1 / k.N) - 273.15;
  if (!Finite(t)) return std::nullopt;
  return t;
}

std::optional<double> TBgrData::ComputeRadiance(const TCN& cn) {
  TCNSerie* s = cn.Serie;
  if (!s) return std::nullopt;
  const TCalibr* c = CalibrAt(s->AcqTime);
  const TCoef* k = c ? c->FindCoef(cn.FilterNumber) : nullptr;
  if (!k) return std::nullopt;

  auto caution = [&](const char* text) {
    // Set even without a receiver. The tests below read it, so a sequence gets one caution line at
    // most, whether for its mirror or its head reference.
    s->Cautioned = true;
    if (OnCaution) OnCaution(text + DateTimeText(s->AcqTime));
  };
  float mirror = cn.MirrorCN;
  if (mirror == NoValue) {
    const TReference ref = NearestMirrorCN(cn);
    mirror = ref.Value;
    // The difference is signed: a reference later than the sequence gives a negative age and no
    // caution. When no reference was found its time is 0, which would look very old, hence the
    // test on the value.
    if (s->AcqTime - ref.Time > CautionAge && !s->Cautioned && mirror != NoValue)
      caution("Caution : mirror reference value older than 5 minutes for acquisition of ");
  }
  float head = s->HeadTemp;
  if (head == NoValue) {
    const TReference ref = NearestHeadTemp(*s);
    head = ref.Value;
    if (s->AcqTime - ref.Time > CautionAge && !s->Cautioned && head != NoValue)
      caution("Caution : head temperature reference older than 5 minutes for acquisition of");
  }
  // A neighbour may have had nothing to offer; NoValue must not enter the formula as if it were a
  // measurement.
  if (mirror == NoValue || head == NoValue) return std::nullopt;
  return RadianceOf(*k, *c, head, cn.CN, mirror);
}

std::optional<double> TBgrData::ComputeTemperature(const TCN& cn) {
  if (!cn.Serie) return std::nullopt;
  const TCalibr* c = CalibrAt(cn.Serie->AcqTime);
  // The coefficients are looked up again because ComputeRadiance returns only the number. The
  // inverse must use the same ones.
  const TCoef* k = c ? c->FindCoef(cn.FilterNumber) : nullptr;
  if (!k) return std::nullopt;
  // This call can issue a caution line, so asking for a temperature can do so too.
  const auto radiance = ComputeRadiance(cn);
  if (!radiance) return std::nullopt;
  return TemperatureOf(*k, *radiance);
}

std::string DateTimeText(TDateTime value) {
  const double whole = std::trunc(value);
  // Tested first, so 0 prints as a date and not as a time. Then 0.5 prints the time alone, and
  // 1.25 both.
  if (value == whole) return FormatDateTime("ddddd", value);
  if (value >= 0 && value < 1) return FormatDateTime("tt", value);
  return FormatDateTime("c", value);
}

}  // namespace zplug
