-- The demo data set of `scripts/run --demo`: three users, four services, six bookings with
-- their service lines, payments and notifications, and opening hours. Every row has a fixed identifier and is
-- inserted only when missing, so loading again adds nothing; a booking withdrawn since the
-- last load comes back with its lines. Times are set from the day of the first load, in the
-- studio's zone, so that the future bookings lie ahead.

INSERT INTO users (id, n_first_name, n_last_name, email, phone, account_role, deposits_required)
VALUES
  ('demo-admin', 'Ada', 'Admin', 'admin@demo.invalid', NULL, 'admin', 0),
  ('demo-alice', 'Alice', 'Archer', 'alice@demo.invalid', '+44 7700 900001', 'verified_email', 0),
  -- Owes deposits: books at least 48 hours ahead.
  ('demo-bob', 'Bob', 'Baker', 'bob@demo.invalid', '+44 7700 900002', 'verified_email', 3)
ON CONFLICT (id) DO NOTHING;

INSERT INTO services (id, name, description, price, duration_minutes)
VALUES
  ('demo-cut', 'Cut and finish', 'Wash, cut and blow-dry', 40.00, 45),
  ('demo-colour', 'Full colour', 'Root to tip colour with toner', 85.50, 120),
  ('demo-consult', 'Consultation', 'Free chat about what you would like', NULL, 15),
  ('demo-patch', 'Patch test', 'Needed 48 hours before a first colour', 5.00, NULL)
ON CONFLICT (id) DO NOTHING;

CREATE TEMPORARY TABLE demo_bookings (
  id text, user_id text, day_offset integer, at time, status booking_status, notes text,
  services text[]
) ON COMMIT DROP;
INSERT INTO demo_bookings VALUES
  ('de0000000001', 'demo-alice', 7, '10:00', 'pending', 'First visit', '{demo-consult,demo-cut}'),
  ('de0000000002', 'demo-alice', 10, '14:00', 'confirmed', NULL, '{demo-colour,demo-patch}'),
  ('de0000000003', 'demo-alice', -14, '11:00', 'completed', NULL, '{demo-cut}'),
  ('de0000000004', 'demo-alice', -3, '09:30', 'client_cancelled', 'Away that week', '{demo-cut}'),
  ('de0000000005', 'demo-bob', 5, '09:30', 'confirmed', NULL, '{demo-cut,demo-cut}'),
  ('de0000000006', 'demo-bob', 3, '16:00', 'pending', NULL, '{demo-colour}');

WITH added AS (
  INSERT INTO bookings (id, user_id, start_time, status, notes, created_by)
  SELECT id, user_id,
         ((now() AT TIME ZONE 'Europe/London')::date + day_offset + at)
           AT TIME ZONE 'Europe/London',
         status, notes, user_id
  FROM demo_bookings
  ON CONFLICT (id) DO NOTHING
  RETURNING id, status, user_id
), lines AS (
  INSERT INTO booking_services (booking_id, service_id)
  SELECT d.id, service
  FROM added JOIN demo_bookings d USING (id), unnest(d.services) WITH ORDINALITY AS s(service, n)
  ORDER BY d.id, n
)
-- What a booking made through the API leaves for the studio.
INSERT INTO admin_notifications (reason, booking_id, user_id)
SELECT 'pending_booking', id, user_id FROM added WHERE status = 'pending';

INSERT INTO payments (id, booking_id, payment_type, payment_method, status, amount,
                      is_vat_applicable, vat_rate, vat_amount, net_amount, created_by)
SELECT p.id, p.booking_id, p.payment_type::payment_type, p.payment_method::payment_method,
       p.status::payment_status, p.amount, p.vat_rate IS NOT NULL, p.vat_rate,
       round(p.amount * p.vat_rate / (100 + p.vat_rate), 2),
       p.amount - coalesce(round(p.amount * p.vat_rate / (100 + p.vat_rate), 2), 0), 'demo-admin'
FROM (VALUES
  ('demo-pay-1', 'de0000000002', 'deposit', 'online_card', 'completed', 20.00, 20.0),
  ('demo-pay-2', 'de0000000003', 'full', 'in_person_card', 'completed', 40.00, 20.0),
  ('demo-pay-3', 'de0000000004', 'deposit', 'bank_transfer', 'refunded', 10.00, NULL),
  ('demo-pay-4', 'de0000000005', 'deposit', 'online_card', 'pending', 20.00, NULL)
) AS p (id, booking_id, payment_type, payment_method, status, amount, vat_rate)
-- Payments keep their booking from being removed, so theirs are all still there.
WHERE EXISTS (SELECT 1 FROM bookings b WHERE b.id = p.booking_id)
ON CONFLICT (id) DO NOTHING;

-- Opening hours: Monday to Saturday 09:00 to 17:30 with a lunch break, Sunday closed, and
-- Christmas Day (the next one) closed. Only on a studio that has none yet, so that hours set
-- since are kept and loading again adds nothing.
INSERT INTO working_hours (day_of_week, opens_at, closes_at)
SELECT day, opens, closes
FROM generate_series(1, 6) AS day,
     (VALUES (time '09:00', time '12:30'), (time '13:30', time '17:30')) AS hours (opens, closes)
WHERE NOT EXISTS (SELECT 1 FROM working_hours);

INSERT INTO exceptional_working_hours (day, is_closed)
SELECT CASE WHEN christmas >= today THEN christmas ELSE (christmas + interval '1 year')::date END,
       true
FROM (SELECT (now() AT TIME ZONE 'Europe/London')::date AS today,
             make_date(extract(year FROM now() AT TIME ZONE 'Europe/London')::int, 12, 25)
               AS christmas) AS d
WHERE NOT EXISTS (SELECT 1 FROM exceptional_working_hours WHERE group_id IS NULL);
